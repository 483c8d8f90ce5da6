// Fuzz target of the text date: the 20-byte FTS-0001 date field of a message header.
//
// Input: the field's bytes; the first 20 are used, a shorter input is padded with NULs. The field is
// given in an allocation of exactly 20 bytes, as a header that fills it without a NUL holds it.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "message/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using hopra::DATE_TEXT_WIDTH;
  auto field = std::make_unique<char[]>(DATE_TEXT_WIDTH);
  std::memset(field.get(), 0, DATE_TEXT_WIDTH);
  std::memcpy(field.get(), data, size < DATE_TEXT_WIDTH ? size : DATE_TEXT_WIDTH);
  const int32_t stamp = hopra::text_date_time(field.get());
  hopra::fuzz::check(stamp >= -1, "a time stamp, 0 or -1");
  hopra::fuzz::check(hopra::text_date_time(field.get()) == stamp, "the same field gives the same stamp");
  return 0;
}
