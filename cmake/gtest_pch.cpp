// Holds the precompiled GoogleTest and GoogleMock headers that every test
// program of the tree reuses; CMake needs one source file to make them.
#include <gtest/gtest.h>
