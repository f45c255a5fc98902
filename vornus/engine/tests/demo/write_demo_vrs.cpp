// Writes the demo's settings files, FILE (the topology) and beside it the
// client's .vrc (FILE's ".vrs" replaced; demo/demo.vrs and demo/demo.vrc are
// the output with the defaults), or a larger demo for a given channel count.
//
//   write_demo_vrs [--channels N] [--sources-per-stage N] FILE
//
// Without --sources-per-stage a large channel count gets as many sources
// per stage as the plug-ins' per-source limits need.

#include "support/DemoTopology.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  enginetest::DemoTopology t;
  bool sourcesGiven = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--channels") == 0 && i + 1 < argc) {
      t.channels = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--sources-per-stage") == 0 && i + 1 < argc) {
      t.sourcesPerStage = std::atoi(argv[++i]);
      sourcesGiven = true;
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: write_demo_vrs [--channels N] [--sources-per-stage N] FILE\n");
    return 2;
  }
  if (!sourcesGiven) t.sourcesPerStage = enginetest::DemoTopology::SourcesNeeded(t.channels);
  if (const std::string why = t.Check(); !why.empty()) {
    std::fprintf(stderr, "write_demo_vrs: %s\n", why.c_str());
    return 2;
  }
  if (!enginetest::writeDemoVrs(path, t)) {
    std::fprintf(stderr, "write_demo_vrs: cannot write %s\n", path);
    return 1;
  }
  const std::string vrc = enginetest::demoVrcPathFor(path);
  if (!enginetest::writeDemoVrc(vrc, t)) {
    std::fprintf(stderr, "write_demo_vrs: cannot write %s\n", vrc.c_str());
    return 1;
  }
  return 0;
}
