// The real tosser in the tests (see tosser.h).
#include "tosser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "area_writer.h"

namespace hopra::test {
namespace {

// Low byte first whatever the host's byte order: 2026 (0x07EA) becomes EA 07. Bits above the low
// 16 are dropped.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

}  // namespace

// Tries each PATH directory in order, then /usr/bin even where PATH is unset or lacks it. An empty
// result tells the tests to skip.
std::string find_crashmail() {
  std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  dirs += ":/usr/bin";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/crashmail";
    // An empty entry, as between two colons, is passed over; it would otherwise give "/crashmail"
    // in the root directory.
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

std::string packet(const Address& orig, const Address& dest, const std::string& date_text,
                   const std::vector<PacketMessage>& messages) {
  std::string p = le16(orig.node) + le16(dest.node) + le16(2026) + le16(11) + le16(24) + le16(1) + le16(2) +
                  le16(3) + le16(0) + le16(2) + le16(orig.net) + le16(dest.net);
  p += std::string("\xFE\x01", 2);  // product code (none registered), revision
  p += std::string(8, '\0');        // no password
  // The capability word goes in twice, here with its bytes swapped (00 01) and below as 01 00; the
  // two must stay mirror images.
  p += le16(orig.zone) + le16(dest.zone) + le16(0) + le16(0x0100);  // zones, aux net, capability copy
  // The explicit length keeps the zero bytes: a string made from the bare literal would end at the
  // first one and be empty.
  p += std::string("\0\0", 2) + le16(0x0001) + le16(orig.zone) + le16(dest.zone) + le16(0) + le16(0);
  p += std::string(4, '\0');
  EXPECT_EQ(p.size(), 58u);
  for (const PacketMessage& m : messages) {
    p += le16(2) + le16(orig.node) + le16(dest.node) + le16(orig.net) + le16(dest.net) + le16(0) + le16(0);
    // Each field ends in its own zero byte; the date from packet_date is always 19 characters, so
    // it fills 20 bytes.
    p += date_text + '\0' + "All" + '\0' + m.from + '\0' + m.subject + '\0';
    p += "AREA:" + m.area + "\r" + m.text + '\0';
  }
  // A zero word where the next message's leading 2 would stand ends the packet, also when there
  // are no messages.
  return p + std::string(2, '\0');
}

std::string echo_text(const std::string& msgid, const std::string& body, const std::string& origin,
                      const std::string& seen_by, const std::string& path) {
  return "\x01MSGID: " + msgid + "\r" + body + "\r--- test\r * Origin: " + origin + "\rSEEN-BY: " + seen_by +
         "\r\x01PATH: " + path + "\r";
}

// UTC, with English month names from the table so that the locale has no say.
std::string packet_date(std::time_t time) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&time, &tm);
  char date_text[64];
  std::snprintf(date_text, sizeof date_text, "%02d %s %02d  %02d:%02d:%02d", tm.tm_mday, months[tm.tm_mon],
                tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return date_text;
}

// Eleven lines: the hopra test expects areas at fixed line numbers of crashmail.prefs (BAD at 18),
// so a line added here shifts them.
std::string crashmail_system_lines(const std::string& dir, int log_level, int dupes) {
  return "SYSOP \"Test Sysop\"\n"
         "LOGFILE \"" + dir + "/crashmail.log\"\n"
         "LOGLEVEL " + std::to_string(log_level) + "\n"
         "DUPEFILE \"" + dir + "/dupes\" " + std::to_string(dupes) + "\n"
         "DUPEMODE BAD\n"
         "INBOUND \"" + dir + "/in\"\n"
         "OUTBOUND \"" + dir + "/out\"\n"
         "TEMPDIR \"" + dir + "/tmp\"\n"
         "CREATEPKTDIR \"" + dir + "/tmp\"\n"
         "PACKETDIR \"" + dir + "/packets\"\n"
         "STATSFILE \"" + dir + "/stats\"\n";
}

std::string packet_date_now() { return packet_date(std::time(nullptr)); }

void date_back_messages(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    std::string extension = entry.path().extension().string();
    // Lower-cased so that .MSG and .msg both match; the unsigned char parameter keeps negative
    // chars out of tolower.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!entry.is_regular_file() || extension != ".msg") continue;
    EXPECT_TRUE(area_writer::date_back(entry.path().string())) << entry.path();
  }
}

}  // namespace hopra::test
