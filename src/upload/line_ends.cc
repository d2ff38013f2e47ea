// Text with CR LF line ends has a CR every few dozen bytes, too often for a
// memchr and a memcpy per line. So both scans look at sixteen bytes at a
// time where the processor has SSE2 (every x86-64 does), and the squeeze
// takes eight at a time and moves a single CR among them out without a
// branch.
#include "upload/line_ends.h"

#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace morvane {
namespace {

constexpr char kLf = '\n';
constexpr char kCr = '\r';

}  // namespace

std::size_t CountCarriageReturnsBeforeLineFeeds(const char* begin,
                                                const char* end) {
  const char* first = static_cast<const char*>(
      std::memchr(begin, kCr, static_cast<std::size_t>(end - begin)));
  if (first == nullptr) return 0;
  std::size_t count = 0;
  const char* at = first;
#ifdef __SSE2__
  const __m128i crs = _mm_set1_epi8(kCr);
  const __m128i lfs = _mm_set1_epi8(kLf);
  const __m128i ones = _mm_set1_epi8(1);
  // Two running sums of the CRs found, one per half of the blocks.
  __m128i sums = _mm_setzero_si128();
  // Each block's follower is read too, so 17 bytes must be there.
  while (end - at > 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const __m128i is_cr = _mm_cmpeq_epi8(block, crs);
    const __m128i lf_after = _mm_cmpeq_epi8(next, lfs);
    if (_mm_movemask_epi8(_mm_andnot_si128(lf_after, is_cr)) != 0) {
      return kNotAllBeforeLineFeeds;
    }
    sums = _mm_add_epi64(
        sums, _mm_sad_epu8(_mm_and_si128(is_cr, ones), _mm_setzero_si128()));
    at += 16;
  }
  count = static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
          static_cast<std::size_t>(
              _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
  for (; at < end; ++at) {
    if (*at != kCr) continue;
    if (at + 1 == end || at[1] != kLf) return kNotAllBeforeLineFeeds;
    ++count;
  }
  return count;
}

std::size_t DropCarriageReturns(char* begin, char* end) {
  char* out = static_cast<char*>(
      std::memchr(begin, kCr, static_cast<std::size_t>(end - begin)));
  if (out == nullptr) return static_cast<std::size_t>(end - begin);
  const char* in = out + 1;
  // `out` trails `in` by at least one byte, so every byte is read before
  // its place is written, and an eight-byte store ends inside read bytes.
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
    constexpr std::uint64_t kCrs =
        0x0101010101010101u * static_cast<unsigned char>(kCr);
    while (end - in >= 8) {
#ifdef __SSE2__
      // Most blocks of sixteen hold no CR and move down whole. Loaded before
      // the store, which ends below `in` + 16, so nothing unread is hit.
      if (end - in >= 16) {
        const __m128i block =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(kCr))) == 0) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
          out += 16;
          in += 16;
          continue;
        }
      }
#endif
      std::uint64_t word;
      std::memcpy(&word, in, 8);
      std::uint64_t x = word ^ kCrs;
      // 0x80 in exactly the bytes that held a CR.
      std::uint64_t crs = ~(((x & kLow7) + kLow7) | x | kLow7);
      if ((crs & (crs - 1)) != 0) {  // two or more CRs: byte by byte
        for (int i = 0; i < 8; ++i) {
          *out = in[i];
          out += in[i] != kCr;
        }
        in += 8;
        continue;
      }
      // The bytes below the CR stay, those above move down one place; with
      // no CR, `below` covers the whole word.
      std::uint64_t below = (crs >> 7) - 1;
      std::uint64_t squeezed = (word & below) | ((word >> 8) & ~below);
      std::memcpy(out, &squeezed, 8);
      out += 8 - (crs != 0);
      in += 8;
    }
  }
  for (; in < end; ++in) {
    char c = *in;
    *out = c;
    out += c != kCr;
  }
  return static_cast<std::size_t>(out - begin);
}

}  // namespace morvane
