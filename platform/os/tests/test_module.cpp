// A module for the loader tests: one export by name.
extern "C" int osTestAnswer() { return 42; }
