// A shared library that is not a device client: the scan must pass it by.
extern "C" __attribute__((visibility("default"))) int NotADeviceClient() { return 1; }
