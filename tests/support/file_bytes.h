#pragma once
// A whole file as bytes, for the tests and benchmarks that read back what
// the program or the fake loader wrote.

#include <fstream>
#include <sstream>
#include <string>

// `name` is what std::ifstream opens: a std::string or a char pointer, or on
// Windows a wide one (wxString's fn_str() gives the right kind). Empty when
// the file cannot be read.
template <typename Name> std::string readFileBytes(const Name& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

#ifdef _WIN32
inline std::string readFileBytes(const std::wstring& name)
{
    return readFileBytes(name.c_str());
}
#endif
