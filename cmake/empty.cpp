// The shared library is made of the module archives alone; CMake needs one
// source file to name the target.
