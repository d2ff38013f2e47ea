// The multipart/form-data body of one upload: one field, made, filled,
// posted once and freed. Its pieces are kept apart (head, value, tail) so
// that the value is never copied into a second buffer.
#ifndef MORVANE_UPLOAD_MULTIPART_BODY_H_
#define MORVANE_UPLOAD_MULTIPART_BODY_H_

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace morvane {

class MultipartBody final {
 public:
  // Fixes the boundary from the clock at once: eight hyphens and
  // MMDDYYHHNNSSZZZ.
  explicit MultipartBody(platform::Clock& clock = platform::SystemClock());

  // Adds the one field. If the boundary occurs in `value`, another boundary
  // of the same form is taken; `"`, CR and LF in `name` go out as %22, %0D
  // and %0A. Raises only for lack of memory.
  void AddField(const std::string& name, std::string value);

  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=" and the boundary.
  std::string ContentType() const;
  // The body is Head() + Value() + Tail().
  const std::string& Head() const { return head_; }
  const std::string& Value() const { return value_; }
  const std::string& Tail() const { return tail_; }
  std::uint64_t Size() const;

 private:
  platform::LocalTime made_;
  std::string boundary_;
  std::string head_;
  std::string value_;
  std::string tail_;
};

}  // namespace morvane

#endif  // MORVANE_UPLOAD_MULTIPART_BODY_H_
