// The program that compiles GoogleTest's header once for every test: an
// executable, so that the header is compiled with the tests' own flags
// (position-independent executables). It holds no test.
