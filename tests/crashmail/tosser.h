// The real tosser in the tests: Debian's crashmail found on PATH, and the FTS-0001 packets of type 2+
// it tosses.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace hopra::test {

// The crashmail program on PATH (or in /usr/bin), empty when there is none.
std::string find_crashmail();

// The lines of a crashmail.prefs that set up a tosser working in `dir`: its sysop, its log at
// `log_level`, a dupe ring of `dupes` messages (a dupe goes to BAD), and its inbound, outbound,
// temporary, packet and statistics places, all in `dir`.
std::string crashmail_system_lines(const std::string& dir, int log_level, int dupes);

struct Address {
  unsigned zone, net, node;
};

// One echomail message of a packet, in the area `area`; its text is everything after the AREA line.
struct PacketMessage {
  std::string from;
  std::string subject;
  std::string text;
  std::string area = "HOPRA.TEST";
};

// An FTS-0001 packet of type 2+ (FSC-0048) from `orig` to `dest`, its messages written at `date_text`.
std::string packet(const Address& orig, const Address& dest, const std::string& date_text,
                   const std::vector<PacketMessage>& messages);

// The text of an echomail message: MSGID, the body, tear and origin lines, SEEN-BY and PATH.
std::string echo_text(const std::string& msgid, const std::string& body, const std::string& origin,
                      const std::string& seen_by, const std::string& path);

// A moment in the packets' date form, "DD Mon YY  HH:MM:SS" (UTC).
std::string packet_date(std::time_t time);

// The clock's moment in the packets' date form.
std::string packet_date_now();

// Dates back every *.MSG file (any case) under `dir` as the area writers date theirs: a toss that has
// ended left them whole, and a PROCESS run right after it must not take them for files that a tosser
// is still writing. A file that can't be dated fails the test.
void date_back_messages(const std::filesystem::path& dir);

}  // namespace hopra::test
