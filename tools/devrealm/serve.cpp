// `devrealm serve`: the realm's HTTP server on a loopback address, until SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "base/fs.h"
#include "base/url.h"
#include "commands.h"
#include "realm.h"

namespace korval::devrealm {

namespace {

int failed(const Error& err) {
  std::fprintf(stderr, "devrealm serve: %s\n", err.text().c_str());
  return 1;
}

bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

Result<ServeOptions> serveOptions(const Args& args) {
  auto known = publishOptionNames();
  known.insert({"dir", "listen", "port-file", "prefix", "manifest"});
  for (const auto& s : services()) known.insert(s.options.begin(), s.options.end());
  if (auto st = args.requireKnown(known); !st) return std::unexpected(st.error());

  ServeOptions o;
  o.args = args;
  o.dir = args.get("dir", "");
  if (o.dir.empty()) return fail("--dir is required");
  auto listen = splitHostPort(args.get("listen", "127.0.0.1:0"));
  if (!listen) return failWrap("--listen", listen.error());
  if (!isLoopback(listen->host))
    return fail("--listen: devrealm serves loopback addresses only, not " + listen->host);
  auto port = parseCount(listen->port);
  if (!port || *port > 65535) return fail("--listen: bad port " + listen->port);
  o.host = listen->host;
  o.port = int(*port);
  o.portFile = args.get("port-file", "");
  o.prefix = args.get("prefix", o.prefix);
  if (!o.prefix.starts_with("/") || o.prefix.ends_with("/")) return fail("--prefix must start with \"/\" and not end with one");
  o.manifestFile = args.get("manifest", "");
  auto publish = publishOptions(args);
  if (!publish) return std::unexpected(publish.error());
  o.publish = *publish;
  return o;
}

}  // namespace

int runServe(const Args& args) {
  auto options = serveOptions(args);
  if (!options) return failed(options.error());

  // Signals are taken by one thread with sigwait; every other thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  httplib::Server http;
  // Each keep-alive connection holds a worker: leave room for a full chunked download
  // (32 spans) from several clients at once.
  http.new_task_queue = [] { return new httplib::ThreadPool(192); };
  http.set_keep_alive_max_count(100000);
  http.set_keep_alive_timeout(30);
  http.set_read_timeout(30);
  http.set_write_timeout(60);
  http.set_payload_max_length(64u << 20);
  // Headers and a small body go out as two writes: without this a kept-alive connection waits
  // for the peer's delayed acknowledgement (about 40 ms) on every small reply.
  http.set_tcp_nodelay(true);

  Realm realm(http, *options);
  for (const auto& service : services())
    if (auto st = service.start(realm); !st) return failed(Error::wrap(service.name, st.error()));
  http.set_pre_routing_handler([&realm](const httplib::Request& req, httplib::Response& res) {
    return realm.preRoute(req, res) ? httplib::Server::HandlerResponse::Handled
                                    : httplib::Server::HandlerResponse::Unhandled;
  });

  int port = options->port == 0 ? http.bind_to_any_port(options->host)
                                 : (http.bind_to_port(options->host, options->port) ? options->port : -1);
  if (port <= 0)
    return failed(Error("cannot listen on " + joinHostPort(options->host, std::to_string(options->port))));
  realm.setPort(port);
  if (!options->portFile.empty())
    if (auto st = writeFileAtomic(options->portFile, std::to_string(port) + "\n"); !st) return failed(st.error());
  std::fprintf(stderr, "devrealm: serving %s at %s%s/manifest.json\n", options->dir.c_str(),
               realm.baseUrl().c_str(), options->prefix.c_str());

  std::thread signals([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    // Nothing is kept on disk, and connections parked in keep-alive waits would hold the
    // server's pool for up to 30 s: end at once after the services' own shutdown.
    realm.stop();
    std::_Exit(0);
  });
  signals.detach();
  bool served = http.listen_after_bind();
  bool stopped = realm.stopping();
  realm.stop();
  if (!served && !stopped) return failed(Error("the server stopped unexpectedly"));
  return 0;
}

}  // namespace korval::devrealm
