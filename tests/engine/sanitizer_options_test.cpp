// The prebuilt ONNX Runtime library keeps one small allocation for the whole
// process; LeakSanitizer must not blame it on the Parakeet tests.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
