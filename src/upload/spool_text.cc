#include "upload/spool_text.h"

namespace morvane {
namespace {

Status ReadFailure(std::int32_t code) {
  return Status::Failure(InOutErrorMessage(code),
                         static_cast<std::uint32_t>(code));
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
    for (std::string_view piece = reader_.MeasureContentPiece(text_size);
         !piece.empty(); piece = reader_.MeasureContentPiece(text_size)) {
      if (stop_requested && stop_requested()) return {.stopped = true};
      scan.Feed(piece);
      length_ += text_size;
    }
    is_file_bytes_ = reader_.ContentIsFileBytes() && length_ == measured_.size;
    reader_.Rewind();
    if (std::int32_t code = reader_.TakeResult(); code != 0) {
      return {.read_error = code};
    }
    boundary_ = scan.FreeBoundary();
    if (!boundary_.empty()) return {};
  }
}

const platform::File* SpoolText::file_bytes() const {
  return is_file_bytes_ ? &reader_.file() : nullptr;
}

StatusOr<std::string_view> SpoolText::NextPiece() {
  std::string_view piece = reader_.ReadContentPiece();
  if (std::int32_t code = reader_.TakeResult(); code != 0) {
    return ReadFailure(code);
  }
  return piece;
}

Status SpoolText::CheckUnchanged() {
  Result<platform::FileSnapshot> now = reader_.file().Snapshot();
  if (!now.ok()) {
    return ReadFailure(static_cast<std::int32_t>(now.error().code()));
  }
  if (!(now.value() == measured_)) return Status::Failure(kFileChangedMessage);
  return {};
}

}  // namespace morvane
