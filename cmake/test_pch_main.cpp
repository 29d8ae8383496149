// Owner of the test programs' precompiled GoogleTest header (KORV_TEST_PCH);
// never run.
int main() { return 0; }
