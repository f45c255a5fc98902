// A tiny module that the module tests load for real.

extern "C" __attribute__((visibility("default"))) int os_test_module_twice_plus_one(int x) { return 2 * x + 1; }
