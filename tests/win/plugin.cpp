// A library for the loading tests: its counter starts afresh whenever the
// library is really loaded again.
extern "C" int plugin_add(int a, int b) { return a + b; }

extern "C" int plugin_counter() {
    static int calls = 0;
    return ++calls;
}
