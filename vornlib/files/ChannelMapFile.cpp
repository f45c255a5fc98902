/*
 * Turns the text of a channel map into a checked table of inputs and sends it to the server
 * together with the file's path. ReadFile loads the head of the file and feeds its lines to a
 * Parser, which edits one table in place; EndChecks then judges the table as a whole. A line that
 * fails sets the mapped count to 0, and ReadFile takes that as the sign of failure.
 * ParseChannelMapFile sends only after all of this has passed, and ClearChannelMap uses the same
 * builders with empty contents.
 */
#include "vornlib/base/FormatText.h"
#include "vornlib/files/ChannelMapFile.h"

#include "vornlib/base/ByteOrder.h"
#include "vornlib/packets/RequestSender.h"
#include "vornlib/packets/VDPParameterIds.h"
#include "vornlib/packets/VdpParams.h"
#include "vornlib/base/VornLog.h"
#include "vornlib/os/FileAccess.h"
#include "vornlib/os/PathStatus.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace channel_map {

namespace {

// Channels count from 1, so 64 is the last lower channel and 65 the first upper one.
constexpr int kLowerChannels = 64;
constexpr int kWarningFamily = 2;

// The white space that scanf's %d skips.
bool isScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An int as scanf's %d reads it. Values past the int range saturate: they
// are out of range for every channel count, and reading on stays defined.
bool scanInt(std::string_view s, std::size_t& pos, int& out) {
  // Works on a copy of the position; the caller's position and number change only on success.
  std::size_t p = pos;
  while (p < s.size() && isScanSpace(s[p])) ++p;
  const bool negative = p < s.size() && s[p] == '-';
  if (p < s.size() && (s[p] == '-' || s[p] == '+')) ++p;
  if (p >= s.size() || !isDigit(s[p])) return false;
  long long v = 0;
  // The cap is applied at each digit, so v * 10 cannot overflow. It lies one above INT_MAX so that
  // a minus sign can still reach INT_MIN; a positive 99999999999 stops at 2147483648 and is
  // clamped to INT_MAX below.
  for (; p < s.size() && isDigit(s[p]); ++p) v = std::min<long long>(v * 10 + (s[p] - '0'), INT_MAX + 1LL);
  v = negative ? -v : v;
  out = static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
  pos = p;
  return true;
}

bool scanLiteral(std::string_view s, std::size_t& pos, std::string_view literal) {
  if (s.substr(pos, literal.size()) != literal) return false;
  pos += literal.size();
  return true;
}

// How many numbers of "%d=%d" (or, with range, "%d..%d=%d..%d") the line
// yields, as sscanf would count them.
int scanNumbers(std::string_view s, bool range, int (&v)[4]) {
  // Entry i - 1 stands between numbers i - 1 and i.
  const std::string_view separators[4] = {range ? ".." : "=", range ? "=" : "", "..", ""};
  const int wanted = range ? 4 : 2;
  std::size_t pos = 0;
  for (int i = 0; i < wanted; ++i) {
    // A mismatch returns the count so far: "1..4=5..8" read as a single mapping gives 1, and Line
    // then tries the range form. Text after the last wanted number is not looked at.
    if (i > 0 && !scanLiteral(s, pos, separators[i - 1])) return i;
    if (!scanInt(s, pos, v[i])) return i;
  }
  return wanted;
}

// Only the blank itself is dropped. A tab stays, and scanInt skips it before a number, but before
// a separator it makes the line unreadable.
std::string withoutSpaces(std::string_view raw) {
  std::string line;
  line.reserve(raw.size());
  for (char c : raw)
    if (c != ' ') line += c;
  return line;
}

bool isComment(const std::string& line) { return !line.empty() && (line[0] == '/' || line[0] == ';'); }
bool isLower(int channel) { return channel <= kLowerChannels; }

// The map being built, line by line; every error shows its message (if it
// has one) and ends the parse with nothing mapped.
class Parser {
 public:
  // Starts as the identity, where every input is in use. The message function is held by reference
  // and must outlive the parser.
  Parser(int n, const MessageFn& show) : m_n(n), m_show(show), m_inputs(std::size_t(n)), m_used(std::size_t(n), true) {
    for (int k = 0; k < n; ++k) m_inputs[std::size_t(k)] = k;
  }

  // False when the parse stops at this line.
  bool Line(std::string_view raw, int line) {
    const std::string text = withoutSpaces(raw);
    // Comments are let through before the length test, so they may be of any length. The shortest
    // mapping, "1=2", has 3 characters.
    if (isComment(text) || text.size() <= 2) return true;
    if (text.size() > kMaxLineChars) return Fail("");  // unreadable, and too long to quote
    if (text == "strict") return Strict();
    int v[4];
    // The single form must come first: it gives up at the ".." of a range.
    if (scanNumbers(text, false, v) == 2) return Single(line, v[0], v[1]);
    if (scanNumbers(text, true, v) == 4) return Range(line, v);
    if (text.size() > kMaxQuotedLineChars) return Fail("");
    return Fail(FormatText("Line %d of channel mapping file could not be parsed ('%s'): ignoring remainder of cmf file.",
                       line, text.c_str()));
  }

  int Mapped() const { return m_mapped; }

  // Requires each input to feed exactly one output. Without "strict", the lone line "1=2" fails:
  // output 2 still has its own input 2, so input 1 feeds nothing. A swap needs "2=1" as well.
  bool EndChecks(int hardwareFamily) {
    bool warn = hardwareFamily == kWarningFamily && m_n > kLowerChannels;
    std::vector<int> uses(std::size_t(m_n), 0);
    for (int out = 1; out <= m_n; ++out) {
      const int in = inputOf(out);
      if (in == -1) return Fail(FormatText("Channel mapping error: Output channel %d was not mapped to any input channel", out));
      if (!m_used[std::size_t(in)])
        return Fail(FormatText("Channel mapping error: Input channel %d was not mapped to any output channel", out));
      ++uses[std::size_t(in)];
    }
    for (int k = 1; k <= m_n; ++k) {
      const int n = uses[std::size_t(k - 1)];
      if (n == 0) return Fail(FormatText("Channel mapping error: Input channel %d was not mapped to any output channel", k));
      if (n > 1) return Fail(FormatText("Channel mapping error: Input channel %d was mapped to more than one output channel", k));
      // Here k is an output, and the + 1 brings its zero-based input to the same numbering. Output
      // 3 fed by input 70 crosses the border; this only warns, and the map stays valid.
      if (warn && isLower(k) != isLower(inputOf(k) + 1)) {
        m_show("Channel mapping warning: At least one channel in the mapping maps from the lower 64 channels to the "
               "upper 64 - you should not change the programmable analog referencing from the defaults (REFA) for "
               "such a mapping.");
        warn = false;
      }
    }
    return true;
  }

  // Empties the parser, so it has to be the last call.
  std::vector<std::int32_t> TakeInputs() { return std::move(m_inputs); }

 private:
  bool Strict() {
    // Starting afresh would throw away the mappings already made.
    if (m_mapped != 0)
      return Fail("Channel mapping error: You cannot specify 'strict' after you have already defined one or more "
                  "mappings.");
    m_strict = true;
    // -1 marks an output that has no input yet.
    std::fill(m_inputs.begin(), m_inputs.end(), -1);
    std::fill(m_used.begin(), m_used.end(), false);
    return true;
  }

  bool Single(int line, int out, int in) {
    if (!valid(out) || !valid(in))
      return Fail(FormatText("Error on line %d of channel mapping file: Channel number out of range in mapping: input = "
                         "%d, output = %d\n", line, in, out));
    // Strict maps refuse a second use of a channel at once. In the others a later line may replace
    // an earlier one, and EndChecks judges the outcome.
    if (m_strict && m_used[std::size_t(in - 1)])
      return Fail(FormatText("Error on line %d of channel mapping file: input channel %d has already been assigned to an "
                         "output channel.", line, in));
    if (m_strict && inputOf(out) != -1) return Fail(overwrite(line, in, out));
    map(out, in);
    ++m_mapped;
    return true;
  }

  bool Range(int line, const int (&v)[4]) {
    const int a = v[0], b = v[1], c = v[2], d = v[3];
    if (!valid(a) || !valid(b) || !valid(c) || !valid(d))
      return Fail(FormatText("Error on line %d of channel mapping file: Channel number out of range in mapping: %d .. %d = "
                         "%d .. %d\n", line, a, b, c, d));
    // Equal ends are refused too, so a single channel has to be written as "5=6" and not as
    // "5..5=6..6".
    if (a >= b || c >= d)
      return Fail(FormatText("Error on line %d of channel mapping file: In a mapping range, first channel number must be "
                         "less than last channel number: %d .. %d = %d .. %d.", line, a, b, c, d));
    // Compares the distances between the ends: 1..4 = 5..7 gives 3 against 2 and fails.
    if (b - a != d - c)
      return Fail(FormatText("Error on line %d of channel mapping file: : In a range mapping, the number of input channels "
                         "must be same as the number of output channels: %d .. %d (%d chans) = %d .. %d (%d chans).",
                         line, a, b, b - a + 1, c, d, d - c + 1));
    // The whole range is tested before any of it is written. Only outputs are tested here; an
    // input used twice is found by EndChecks, which counts the uses.
    for (int k = 0; m_strict && k <= b - a; ++k)
      if (inputOf(a + k) != -1) return Fail(overwrite(line, c + k, a + k));
    for (int k = 0; k <= b - a; ++k) map(a + k, c + k);
    m_mapped += b - a + 1;
    return true;
  }

  static std::string overwrite(int line, int in, int out) {
    return FormatText("Error on line %d of channel mapping file: mapping input channel %d to output channel %d would "
                  "overwrite a previous mapping to this output channel.", line, in, out);
  }

  // Setting the count to 0 also discards what earlier lines mapped, so an error late in the file
  // rejects all of it.
  bool Fail(const std::string& message) {
    if (!message.empty()) m_show(message);
    m_mapped = 0;
    return false;
  }

  bool valid(int channel) const { return channel >= 1 && channel <= m_n; }
  // Turns a channel numbered from 1 into an index without a check, so callers pass only channels
  // that valid() accepts or that a loop keeps within 1 to N.
  int inputOf(int out) const { return m_inputs[std::size_t(out - 1)]; }
  void map(int out, int in) {
    m_inputs[std::size_t(out - 1)] = in - 1;
    m_used[std::size_t(in - 1)] = true;
  }

  int m_n;
  const MessageFn& m_show;
  std::vector<std::int32_t> m_inputs;
  std::vector<bool> m_used;
  bool m_strict = false;
  // Counts assignments, not distinct outputs: repeating a line in a map that is not strict adds to
  // it again.
  int m_mapped = 0;
};

// Runs every CR LF line through the parser; a CR without LF ends the data.
void parseLines(const std::string& data, Parser& parser) {
  int line = 0;
  for (std::size_t pos = 0; pos < data.size();) {
    const std::size_t cr = data.find('\r', pos);
    // A lone LF is an ordinary character here and does not end a line.
    if (cr == std::string::npos || cr + 1 >= data.size() || data[cr + 1] != '\n') return;
    // The number goes up for comments and skipped lines too, so messages give the line's place in
    // the file, counted from 1.
    if (!parser.Line(std::string_view(data).substr(pos, cr - pos), ++line)) return;
    pos = cr + 2;
  }
}

// The first kMaxFileBytes of a regular file; nothing when it cannot be read.
std::optional<std::string> readHead(const std::string& path) {
  // Only a regular file: a pipe would block the GUI thread in its open.
  if (os::pathKind(path) != os::PathKind::File) return std::nullopt;
  auto fd = os::openExistingFile(path, true);
  if (!fd) return std::nullopt;
  std::string data(kMaxFileBytes, '\0');
  auto got = os::readAt(fd->get(), 0, data.data(), data.size());
  if (!got) return std::nullopt;
  // Cuts off the unused zero bytes, which would otherwise be parsed as text.
  data.resize(*got);
  return data;
}

}  // namespace

Result ReadFile(const std::string& path, int channelCount, int hardwareFamily, const MessageFn& showMessage) {
  // Without a message function the texts go to the log. This local is declared before the parser,
  // which keeps a reference to it.
  const MessageFn show = showMessage ? showMessage : [](const std::string& text) { VORN_LOG(0, "%s", text.c_str()); };
  std::optional<std::string> data = readHead(path);
  if (!data) {
    show(FormatText("Error opening channel mapping file '%s'.", path.c_str()));
    return {kCannotOpen, {}};
  }
  data->append("\r\n");  // the last line needs no line end
  // Tested after the reading, so a file that cannot be opened is reported as such even when there
  // are no channels.
  if (channelCount <= 0) return {kBadChannelCount, {}};
  if (channelCount > kMaxChannels) {
    show(FormatText("The topology has %d acquisition channels; a channel mapping can hold at most %d.", channelCount,
                kMaxChannels));
    return {kBadChannelCount, {}};
  }
  Parser parser(channelCount, show);
  parseLines(*data, parser);
  // Covers a failed line as well as a file that maps nothing, such as one with only comments or
  // only "strict".
  if (parser.Mapped() == 0) return {kNoMapping, {}};
  if (!parser.EndChecks(hardwareFamily)) return {kNoMapping, {}};
  return {kOk, parser.TakeInputs()};
}

}  // namespace channel_map

namespace {

namespace cm = channel_map;

// A Cmd request of source 0, channel 0, time 0.
VdpBuffer cmdRequest(std::uint16_t parameterId, std::span<const std::uint8_t> payload) {
  vdp::Cmd cmd;
  cmd.parameterId = parameterId;
  cmd.subtype = VDPSUBTYPE_REQ;
  auto vdp = vdp::buildCmd(cmd, payload);
  assert(vdp && "a map of at most 513 channels and a file path fit a VDP");
  return std::move(vdp.value());
}

// N, then the N zero-based inputs, as signed 32-bit words.
VdpBuffer adcRemapping(std::span<const std::int32_t> inputs) {
  // One word more than there are inputs, for the count: {1, 0} becomes the words 2, 1, 0 in 12
  // bytes.
  std::vector<std::uint8_t> payload(4 * (inputs.size() + 1));
  byteorder::storeLe32(payload.data(), static_cast<std::uint32_t>(inputs.size()));
  for (std::size_t k = 0; k < inputs.size(); ++k)
    byteorder::storeLe32(payload.data() + 4 * (k + 1), static_cast<std::uint32_t>(inputs[k]));
  return cmdRequest(vdp_param::ADC_REMAPPING, payload);
}

// The text with its NUL; the length field counts (characters + 2) / 2 words.
VdpBuffer chanMapFilename(const std::string& path) {
  std::vector<std::uint8_t> payload(path.begin(), path.end());
  payload.push_back(0);
  return cmdRequest(vdp_param::CHANMAP_FILENAME, payload);
}

std::string fullPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  // When no absolute path can be formed, the path is used as it was given.
  return ec ? path : full.string();
}

void send(RequestSender& requests, const VdpBuffer& vdp) {
  // The server's answer changes nothing here.
  (void)requests.SendRequest(reinterpret_cast<const VDPHeader*>(vdp.data()));
}

}  // namespace

int ParseChannelMapFile(void*, const std::string& path, const ChannelMapServices& services) {
  assert(services.requests && "the parser sends through the program's request channel");
  cm::Result r = cm::ReadFile(path, services.channelCount, services.hardwareFamily, services.showMessage);
  if (r.code != cm::kOk) return r.code;
  // The length is checked before the first request, so the server is not sent a map without its
  // file name.
  const std::string full = fullPath(path);
  // A path too long for one VDP could not have been opened.
  if (full.size() + 1 > vdp::kMaxPayloadBytes) return cm::kCannotOpen;
  send(*services.requests, adcRemapping(r.inputs));
  send(*services.requests, chanMapFilename(full));
  return cm::kOk;
}

void ClearChannelMap(RequestSender& requests) {
  // Here the payload is just the count 0, and the path request carries a single NUL.
  send(requests, adcRemapping({}));
  send(requests, chanMapFilename(""));
}
