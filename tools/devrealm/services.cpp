// The realm's services, in routing order: a new document or server is one file that defines
// its Service, plus its two lines here.
#include "realm.h"

namespace korval::devrealm {

Service documentsService();
Service controlService();
Service manifestService();
Service fileService();
Service logonService();
Service crashService();
Service launcherReleaseService();
Service pushService();
Service addonService();
Service packService();
Service devService();
Service latencyService();

const std::vector<Service>& services() {
  static const std::vector<Service> list = {
      latencyService(),    // a pre-route: delays every request, answers none
      documentsService(),  // test-set documents win over everything below
      controlService(),
      addonService(),      // /addons/..., outside the client prefix
      packService(),       // <prefix>/packs/..., before the client files below the prefix
      devService(),        // before files: <prefix>/dev/... and the developer documents
      manifestService(),   // before files: the published manifest wins over a file of that name
      launcherReleaseService(),  // before files, likewise
      fileService(),
      logonService(),      // logon and world ports, status.json (a pre-route)
      crashService(),
      pushService(),
  };
  return list;
}

}  // namespace korval::devrealm
