// Compiled into each test binary with the folder of its own helper programs.
namespace testsupport {
const char* helperDir() { return SYNAPTRA_TEST_HELPER_DIR; }
}  // namespace testsupport
