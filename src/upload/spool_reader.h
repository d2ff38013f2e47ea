// SpoolReader: reads one spool file as its content text, whole or piece by
// piece. Every failure of an open, a read or a close is returned as its
// Windows error code; nothing is kept for later and nothing throws but a
// failed allocation. Used by one thread.
#ifndef MORVANE_UPLOAD_SPOOL_READER_H_
#define MORVANE_UPLOAD_SPOOL_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error_code.h"
#include "platform/file.h"

namespace morvane {

class SpoolReader final {
 public:
  SpoolReader();
  ~SpoolReader();  // closes a reader left open
  SpoolReader(const SpoolReader&) = delete;
  SpoolReader& operator=(const SpoolReader&) = delete;

  // Opens `full_name` for reading, closing a file still open first. A name
  // longer than platform::kLongestSpoolPath fails with 206, one holding a
  // NUL byte with 123; the reader is closed after any failure.
  ErrorCode Open(const std::string& full_name);
  // The file as it was opened, before its first byte was read; kept after
  // Close. Whatever was written to it after this was not read for certain,
  // so only a file that still matches it may be deleted as sent.
  const platform::FileSnapshot& Snapshot() const;

  // Sets `content` to the text from where the reader stands (after Open:
  // the whole file), reusing its capacity. A failed read returns its code
  // and leaves `content` empty, as the text up to it is incomplete.
  ErrorCode ReadContent(std::string& content);

  // The same text piece by piece, for a file too large to hold: the next
  // piece (at most one read's worth), valid until the next call on this
  // reader; empty once the text is complete. A failed read returns its
  // code and consumes nothing, so another call reads there again.
  Result<std::string_view> ReadContentPiece();
  // The same pieces for a pass that only measures the text: the length of
  // the piece's text goes to `text_size`, and the piece is either that text
  // or the file's bytes where the text differs from them only in the CR of
  // CR LF line ends (which a search for text without CR or LF in it can't
  // tell apart). Spares squeezing the CRs out.
  Result<std::string_view> MeasureContentPiece(std::size_t& text_size);
  // True while the pieces given so far are exactly the file's bytes read
  // so far: no CR dropped, no 0x1A met, no LF added.
  bool ContentIsFileBytes() const;
  // The next read starts again at the file's first byte, for a second pass
  // over the same open file.
  ErrorCode Rewind();
  // The open file, for sending its bytes straight from it.
  const platform::File& file() const;

  // The strict close: the code of a failed close, 103 for a reader that is
  // not open.
  ErrorCode Close();
  // Done with the file: where the system lets a spool file stay open until
  // it is deleted (platform::kSpoolFileStaysOpenUntilDeleted), hands it over
  // for the delete, which checks it; elsewhere closes it as Close does and
  // returns a File that is not open, or the close's failure. The reader is
  // closed either way.
  Result<platform::File> KeepForDelete();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The message shown for a failed open, read or strict close with `code`
// (the texts of the run time's EInOutError).
std::string InOutErrorMessage(std::uint32_t code);

}  // namespace morvane

#endif  // MORVANE_UPLOAD_SPOOL_READER_H_
