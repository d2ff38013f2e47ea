#include "upload/spool_text.h"

namespace morvane {
namespace {

// A failed read or look at the file, as the log shows it.
Status InOutFailure(ErrorCode error) {
  return Status::Failure(InOutErrorMessage(error.code()), error.code());
}

}  // namespace

SpoolText::Measured SpoolText::Measure(
    const MultipartBody& body, const std::function<bool()>& stop_requested) {
  // Changes from the open on count, so the state at the open is the one to
  // keep.
  measured_ = reader_.Snapshot();
  // Almost always one pass; another only for a text that holds every
  // boundary of a window.
  for (std::size_t first = 0;; first += BoundaryScan::kWindow) {
    BoundaryScan scan(body, first);
    length_ = 0;
    // The boundary is hyphens and digits, never a CR or LF, so the bytes of
    // CR LF lines are searched for it as they are.
    std::size_t text_size = 0;
    for (;;) {
      Result<std::string_view> piece = reader_.MeasureContentPiece(text_size);
      if (!piece.ok()) return {.read_error = piece.error()};
      if (piece.value().empty()) break;
      if (stop_requested && stop_requested()) {
        return {.read_error = kOk, .stopped = true};
      }
      scan.Feed(piece.value());
      length_ += text_size;
    }
    is_file_bytes_ = reader_.ContentIsFileBytes() && length_ == measured_.size;
    if (ErrorCode rewound = reader_.Rewind(); !rewound.ok()) {
      return {.read_error = rewound};
    }
    boundary_ = scan.FreeBoundary();
    if (!boundary_.empty()) return {};
  }
}

const platform::File* SpoolText::file_bytes() const {
  return is_file_bytes_ ? &reader_.file() : nullptr;
}

StatusOr<std::string_view> SpoolText::NextPiece() {
  Result<std::string_view> piece = reader_.ReadContentPiece();
  if (!piece.ok()) return InOutFailure(piece.error());
  return piece.value();
}

Status SpoolText::Rewind() {
  if (ErrorCode rewound = reader_.Rewind(); !rewound.ok()) {
    return InOutFailure(rewound);
  }
  return {};
}

Status SpoolText::CheckUnchanged() {
  Result<platform::FileSnapshot> now = reader_.file().Snapshot();
  if (!now.ok()) return InOutFailure(now.error());
  if (!(now.value() == measured_)) return Status::Failure(kFileChangedMessage);
  return {};
}

}  // namespace morvane
