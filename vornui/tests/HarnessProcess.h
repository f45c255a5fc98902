#pragma once
// The harness program started as a real process on the offscreen display,
// in the test's own namespace and user folders, and its report parsed.

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace harness_test {

// One report line's key=value fields.
using Fields = std::map<std::string, std::string>;

inline Fields ParseFields(const std::string& text) {
  Fields fields;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    const auto eq = word.find('=');
    if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return fields;
}

struct Report {
  Fields frame;
  std::string tools;
  std::map<std::uint32_t, Fields> panes, options, colours;
  std::map<std::string, Fields> bars;
};

// The colour at a pane's view is its own, on the side of the frame its dock
// area is, or inside its floating window.
inline void ExpectColourWhereItsDockIs(const Report& r, std::uint32_t id) {
  SCOPED_TRACE("pane " + std::to_string(id));
  ASSERT_EQ(r.colours.count(id), 1u);
  const Fields& c = r.colours.at(id);
  EXPECT_EQ(c.at("seen"), c.at("want"));
  const Fields& pane = r.panes.at(id);
  const int x = std::stoi(c.at("x")), y = std::stoi(c.at("y"));
  const int width = std::stoi(r.frame.at("width")), height = std::stoi(r.frame.at("height"));
  const std::string area = pane.at("area");
  if (pane.at("floating") == "1") {
    int gx, gy, gw, gh;
    ASSERT_EQ(std::sscanf(pane.at("geometry").c_str(), "%d,%d,%d,%d", &gx, &gy, &gw, &gh), 4);
    EXPECT_TRUE(x >= gx && x < gx + gw && y >= gy && y < gy + gh) << x << "," << y;
  } else if (area == "left") {
    EXPECT_LT(x, width / 2);
  } else if (area == "right") {
    EXPECT_GT(x, width / 2);
  } else if (area == "bottom") {
    EXPECT_GT(y, height / 2);
  } else if (area == "top") {
    EXPECT_LT(y, height / 2);
  } else {
    ADD_FAILURE() << "area " << area;
  }
}

class Harness {
 public:
  // env: "NAME=value" for the harness besides the offscreen display.
  explicit Harness(std::vector<std::string> env = {})
      : m_process("ui_harness", {}, WithOffscreen(std::move(env))) {
    const std::string first = NextLine();
    EXPECT_EQ(first, "ready");
  }

  // The lines a command printed before its "done"; a failed command fails the test.
  std::vector<std::string> Command(const std::string& line) {
    m_process.writeLine(line);
    std::vector<std::string> lines;
    for (std::string l = NextLine(); l != "done"; l = NextLine()) {
      if (l.empty() || l.rfind("error", 0) == 0) {
        ADD_FAILURE() << line << ": " << (l.empty() ? "no answer" : l);
        break;
      }
      lines.push_back(l);
    }
    return lines;
  }

  // The command's lines and then its answer, "done" or "error <why>",
  // for a command that is expected to fail.
  std::vector<std::string> CommandMayFail(const std::string& line) {
    m_process.writeLine(line);
    std::vector<std::string> lines;
    for (std::string l = NextLine();; l = NextLine()) {
      lines.push_back(l);
      if (l.empty() || l == "done" || l.rfind("error", 0) == 0) return lines;
    }
  }

  Report TakeReport() {
    Report r;
    for (const std::string& line : Command("report")) {
      const auto space = line.find(' ');
      const std::string kind = line.substr(0, space);
      const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
      const Fields f = ParseFields(rest);
      const std::uint32_t id = f.count("id") ? std::uint32_t(std::stoul(f.at("id"))) : 0;
      if (kind == "frame") r.frame = f;
      else if (kind == "tools") r.tools = rest;
      else if (kind == "pane") r.panes[id] = f;
      else if (kind == "option") r.options[id] = f;
      else if (kind == "colour") r.colours[id] = f;
      else if (kind == "bar") r.bars[f.at("name")] = f;
    }
    return r;
  }

  // The id of the pane that "add" made.
  std::uint32_t Add(int command, const std::string& side) {
    const std::vector<std::string> lines = Command("add " + std::to_string(command) + " " + side);
    if (lines.empty()) return 0;
    return std::uint32_t(std::stoul(ParseFields(lines.back())["id"]));
  }

  // Closes the frame, which writes its layout file, and waits for the end.
  int Quit() {
    m_process.writeLine("quit");
    for (std::string l = NextLine(); !l.empty() && l != "closed"; l = NextLine()) {
    }
    return m_process.waitExit();
  }

 private:
  static std::vector<std::string> WithOffscreen(std::vector<std::string> env) {
    env.push_back("QT_QPA_PLATFORM=offscreen");
    return env;
  }
  // Qt's own warnings go to stderr; stdout holds only the harness's lines.
  std::string NextLine() { return m_process.readLine(20000); }

  testsupport::ChildProcess m_process;
};

}  // namespace harness_test
