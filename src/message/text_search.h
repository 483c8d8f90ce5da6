// The searches of a message text for the few bytes its reading stops at: the text's NUL and the
// origin mark's "*" before it, an origin line's CR, the 0x01 that begins a kludge line.
//
// A text is searched where it lies, which may be a window or a mapping that ends with its last byte:
// a search looks at the bytes it is given and never at one past them. Two forms of the searches are
// built, with the same results for every text:
//   - the portable form, the C library's memchr: a text's NUL is found first, in one pass, then each
//     byte looked for before it;
//   - on amd64, a form of 32-byte compares with AVX2, which looks for a byte and the NUL together, in
//     one pass over the text, and ends with a compare of the last 32 bytes it may look at (a stretch
//     shorter than that is read byte by byte).
// The AVX2 form is taken where the processor (and the system, which must keep its registers) offers
// it, chosen once, when the program starts; the portable form everywhere else.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

// Whether this build has the AVX2 form (amd64, a compiler that can build a function for it alone).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HOPRA_TEXT_SEARCH_AVX2 1
#else
#define HOPRA_TEXT_SEARCH_AVX2 0
#endif

namespace hopra {
namespace text_search {

// One form of the searches. find_byte gives the first byte of [at, end) that is `byte`, or `end`;
// find_either the first that is `byte` or `stop`, or `end`, and the portable form has none (null).
struct Searches {
  const char* name;
  const unsigned char* (*find_byte)(const unsigned char* at, const unsigned char* end, unsigned char byte);
  const unsigned char* (*find_either)(const unsigned char* at, const unsigned char* end, unsigned char byte,
                                      unsigned char stop);
};

// The portable form, and the forms this processor can run, the portable one first.
extern const Searches portable;
std::vector<const Searches*> usable_forms();

namespace detail {
extern Searches active;  // written when the program starts, and by `use`
}

// The form the searches use: the one chosen at the start, or, for the tests that compare the forms,
// the one `use` put in place (until the next call of `use`).
inline const Searches& in_use() { return detail::active; }
void use(const Searches& searches);

// `use` for a scope: the form given in place while it lives, the one before it again after.
class UsingForm {
 public:
  explicit UsingForm(const Searches& searches) : before_(in_use()) { use(searches); }
  ~UsingForm() { use(before_); }
  UsingForm(const UsingForm&) = delete;
  UsingForm& operator=(const UsingForm&) = delete;

 private:
  const Searches before_;
};

// The portable form's search for one byte.
inline const unsigned char* memchr_find(const unsigned char* at, const unsigned char* end, unsigned char byte) {
  if (at == end) return end;
  const void* const found = std::memchr(at, byte, static_cast<size_t>(end - at));
  return found != nullptr ? static_cast<const unsigned char*>(found) : end;
}

}  // namespace text_search

// The first byte of [at, end) that is `byte`, or `end`.
inline const unsigned char* find_byte(const unsigned char* at, const unsigned char* end, unsigned char byte) {
#if HOPRA_TEXT_SEARCH_AVX2
  return text_search::in_use().find_byte(at, end, byte);
#else
  return text_search::memchr_find(at, end, byte);
#endif
}

// A text up to its first NUL, searched for the bytes before the NUL as they are needed. The portable
// form finds the NUL when the text is made; the AVX2 form learns where it is when a search meets it.
class TextToNul {
 public:
  // The text's bytes [begin, end).
  TextToNul(const unsigned char* begin, const unsigned char* end)
      : end_(end), find_either_(text_search::in_use().find_either) {
    if (find_either_ != nullptr) return;
    end_ = find_byte(begin, end, 0);
    nul_known_ = end_ != end;
  }

  // The first `byte` (not NUL) of [from, limit) before the text's NUL, or null: there is none, or the
  // NUL comes first. `from` and `limit` lie within the text, and `from` is the text's begin or at
  // most one past a byte an earlier find gave (a search learns of the NUL only in the bytes it looks
  // at, so none may be passed over).
  const unsigned char* find(const unsigned char* from, const unsigned char* limit, unsigned char byte) {
    const unsigned char* const bound = end_before(limit);
    if (from >= bound) return nullptr;
    if (find_either_ == nullptr) {
      const unsigned char* const found = find_byte(from, bound, byte);
      return found != bound ? found : nullptr;
    }
    const unsigned char* const found = find_either_(from, bound, byte, 0);
    if (found == bound) return nullptr;
    if (*found != 0) return found;
    end_ = found;
    nul_known_ = true;
    return nullptr;
  }

  // The NUL, where it is known: a search met it, or the portable form found it; null otherwise (a
  // text without one, or one whose searches haven't reached it).
  const unsigned char* nul() const { return nul_known_ ? end_ : nullptr; }

  // Where the bytes before `limit` end: at the NUL where one is known before `limit`, else at `limit`.
  // After a find over [from, limit) that gave null, the end of the text's bytes it looked at.
  const unsigned char* end_before(const unsigned char* limit) const { return end_ < limit ? end_ : limit; }

 private:
  const unsigned char* end_;  // the NUL once known, else the text's end
  bool nul_known_ = false;
  // The search for a byte and the NUL together, in the form that has one; null in the portable form.
  const unsigned char* (*find_either_)(const unsigned char* at, const unsigned char* end, unsigned char byte,
                                       unsigned char stop);
};

}  // namespace hopra
