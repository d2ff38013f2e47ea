// The folder that files the receiver refuses are moved to ("RejectedPath"):
// always a folder, so a missing final separator is added; never the spool
// folder or a place inside it, where each moved file would be listed and
// posted again. Checked at every start. Any thread.
#ifndef MORVANE_UPLOAD_REJECTED_FOLDER_H_
#define MORVANE_UPLOAD_REJECTED_FOLDER_H_

#include <string>

namespace morvane {

struct RejectedFolder {
  // The folder with its final separator; empty when none is set or it
  // can't be used (inside the spool folder): refused files then stay in
  // the spool folder and back off.
  std::string path;
  // What a start tells about the setting as a warning event; empty when
  // all is well.
  std::string warning;
};

RejectedFolder CheckRejectedFolder(const std::string& setting,
                                   const std::string& spool_path);

}  // namespace morvane

#endif  // MORVANE_UPLOAD_REJECTED_FOLDER_H_
