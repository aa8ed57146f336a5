#pragma once
// What the loader says: one ordered stream on its standard output.

#include <string>

// Writes `text` to the standard output at once, whole. The very first
// output starts with a line break, so that the line a caller printed before
// starting the loader stands alone.
void say(const std::string& text);

void sayLine(const std::string& line);

// The loader's own word on a failure, "cli_loader: " before it. Each line
// stays short: the program's error box quotes the last lines of a failed
// run, 100 characters of each at the most.
void complain(const std::string& line);

// A long text as complaints, broken between words.
void complainWrapped(const std::string& text);

// A wide text from the system (hidapi, SetupAPI) as ASCII, '?' for any
// other letter; empty for none.
std::string asciiOf(const wchar_t* text);

// "0x1E000".
std::string hexAddress(unsigned long value);
