// A line of the report put together in memory and written with one call: the route tree and the
// node table have a line a node, and over 100,000 nodes a call of printf a field was most of the
// writing. Each piece gives the bytes of the printf conversion named beside it. A run of lines may
// be held until it fills a block (write_when_full), so that a table takes a call of fwrite a block,
// not a line; the disk is started on what has been written a step at a time
// (platform::WritebackPacer), so that the report's flush at its end has less left to wait for.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "base/node_addr.h"
#include "platform/host_fs.h"

namespace hopra {

class ReportLine {
 public:
  // %s
  ReportLine& text(std::string_view piece) {
    line_.append(piece);
    return *this;
  }
  // %u, %<width>u, and with `fill` '0' %0<width>u
  ReportLine& number(uint32_t value, size_t width = 0, char fill = ' ') {
    char digits[10];
    const size_t length = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    if (width > length) line_.append(width - length, fill);
    line_.append(digits, length);
    return *this;
  }
  // address_text() as %s, and as %-<width>s
  ReportLine& address(const _node_addr& addr, size_t width = 0) {
    char text[ADDRESS_TEXT_MAX];
    const size_t length = write_address(addr, text);
    line_.append(text, length);
    if (width > length) line_.append(width - length, ' ');
    return *this;
  }
  // A calendar date as %<year_width>u/%02u/%02u of its year (since 1900), month and day
  ReportLine& date(const std::tm& when, size_t year_width) {
    number(static_cast<unsigned>(when.tm_year), year_width).text("/");
    number(static_cast<unsigned>(when.tm_mon + 1), 2, '0').text("/");
    return number(static_cast<unsigned>(when.tm_mday), 2, '0');
  }
  // The line so far is written to `report` and the line emptied; an error of the stream stays in it
  // (ferror), as after fputs.
  void write(FILE* report) {
    std::fwrite(line_.data(), 1, line_.size(), report);
    writeback_.wrote(report, line_.size());
    line_.clear();
  }
  // write() once what is held fills a block; the caller writes the rest (write) before anything else
  // reaches the stream.
  void write_when_full(FILE* report) {
    if (line_.size() >= BLOCK) write(report);
  }
  // The line's first `length` bytes are kept, the rest dropped.
  void keep(size_t length) { line_.resize(length); }
  size_t size() const { return line_.size(); }

 private:
  static constexpr size_t BLOCK = 64 * 1024;
  std::string line_;
  platform::WritebackPacer writeback_;
};

}  // namespace hopra
