// C linkage keeps the name unmangled, so the loading test can look it up by plain string and
// expect 42.
extern "C" int solvaneTestAnswer()
{
    return 42;
}
