// Started by the tools and about-box tests in place of a user tool or the
// system-information tool: appends one record of the arguments after its name
// to the file named by TOOL_STANDIN_RECORD: their count, then each argument,
// every field ended by a NUL byte. A record is one write to a file opened for
// appending, so records of runs that overlap never mix.

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* path = std::getenv("TOOL_STANDIN_RECORD");
  if (!path) return 2;
  std::string record = std::to_string(argc - 1);
  record += '\0';
  for (int i = 1; i < argc; ++i) {
    record += argv[i];
    record += '\0';
  }
  std::FILE* f = std::fopen(path, "ab");
  if (!f) return 3;
  std::setvbuf(f, nullptr, _IOFBF, record.size() + 1);
  std::fwrite(record.data(), 1, record.size(), f);
  return std::fclose(f) == 0 ? 0 : 4;
}
