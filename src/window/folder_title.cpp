/*
 * Swaps a blank dialog title for the default and returns any other untrimmed.
 */
#include "window/folder_title.h"

#include "base/text.h"

namespace korval {

std::string folderDialogTitle(const std::string& title) {
  if (trimSpace(title).empty()) return kDefaultFolderTitle;
  return title;
}

}  // namespace korval
