/*
 * Turns the RejectedPath setting into a folder path with a final separator. The path stays empty,
 * with a warning, when it names the spool folder or a place inside it.
 */
#include "upload/rejected_folder.h"

#include "platform/folder.h"

namespace morvane {

RejectedFolder CheckRejectedFolder(const std::string& setting,
                                   const std::string& spool_path) {
  RejectedFolder folder;
  if (setting.empty()) return folder;
  std::string path = setting;
  if (path.back() != '/' && path.back() != platform::kPathSeparator) {
    path += platform::kPathSeparator;
  }
  if (platform::SameOrInside(spool_path, path)) {
    folder.warning = "RejectedPath " + setting +
                     " is the spool folder or inside it; refused files stay "
                     "in the spool folder and back off";
    return folder;
  }
  folder.path = path;
  // A folder that is missing or can't be written is still kept as the path; only the warning
  // reports it.
  if (!platform::FolderExists(path)) {
    folder.warning = "RejectedPath " + path + " does not exist";
  } else if (!platform::FolderWritable(path)) {
    folder.warning = "RejectedPath " + path + " can not be written";
  }
  return folder;
}

}  // namespace morvane
