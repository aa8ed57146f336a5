// Tests of the program's pure logic: no window, no display.
#include <wx/init.h>

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;
    std::setlocale(LC_ALL, "C.UTF-8");
    return RUN_ALL_TESTS();
}
