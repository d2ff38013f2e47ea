// SpoolReader: reads one spool file as lines of 8-bit text. Open and read
// failures are kept as a pending I/O result for the caller to take and
// test; nothing raises but a failed allocation. Used by one thread.
#ifndef MORVANE_UPLOAD_SPOOL_READER_H_
#define MORVANE_UPLOAD_SPOOL_READER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace morvane {

class SpoolReader final {
 public:
  SpoolReader();
  ~SpoolReader();  // closes a reader left open
  SpoolReader(const SpoolReader&) = delete;
  SpoolReader& operator=(const SpoolReader&) = delete;

  // Stores the full name and sets the reader closed; no I/O.
  void Assign(const std::string& full_name);
  // Opens the named file for reading (closing it first if open). A failure
  // leaves the code pending and the reader closed; a name longer than
  // platform::kLongestSpoolPath fails with 206.
  void Open();
  // The file as it was opened, before its first byte was read; kept after
  // Close. Whatever was written to it after this was not read for certain,
  // so only a file that still matches it may be deleted as sent.
  const platform::FileSnapshot& Snapshot() const;
  // Returns the pending I/O result and clears it.
  std::int32_t TakeResult();
  // True at the end of the data: the end of the file, a failed read, or a
  // 0x1A as the next byte. Consumes nothing.
  bool AtEnd();
  // The next line's text, without its line end; moves past the line end.
  std::string ReadLine();
  // Closes the file; a reader that is not open stores 103.
  void Close();
  bool IsOpen() const;

  // The content loop: while not AtEnd, appends ReadLine and LF to
  // `content`. Same bytes as the loop written out, much faster.
  void ReadContent(std::string& content);

  // The same text piece by piece, for a file too large to hold: the next
  // piece (at most one read's worth), valid until the next call on this
  // reader; empty once the text is complete. A failed read ends the text
  // early and leaves its code pending, as in ReadContent.
  std::string_view ReadContentPiece();
  // The same pieces for a pass that only measures the text: the length of
  // the piece's text goes to `text_size`, and the piece is either that text
  // or the file's bytes where the text differs from them only in the CR of
  // CR LF line ends (which a search for text without CR or LF in it can't
  // tell apart). Spares squeezing the CRs out.
  std::string_view MeasureContentPiece(std::size_t& text_size);
  // True while the pieces given so far are exactly the file's bytes read
  // so far: no CR dropped, no 0x1A met, no LF added.
  bool ContentIsFileBytes() const;
  // The next read starts again at the file's first byte, for a second pass
  // over the same open file; a failure is left pending.
  void Rewind();
  // The open file, for sending its bytes straight from it.
  const platform::File& file() const;
  // Done with the file: where the system lets a spool file stay open until
  // it is deleted (platform::kSpoolFileStaysOpenUntilDeleted), hands it over
  // for the delete, which checks it; elsewhere closes it as Close does and
  // returns a File that is not open. The reader is closed either way.
  platform::File KeepForDelete();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The message a failed strict close of the file shows for `code`.
std::string InOutErrorMessage(std::int32_t code);

}  // namespace morvane

#endif  // MORVANE_UPLOAD_SPOOL_READER_H_
