#include "cli_loader/loader_platform.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

std::vector<std::string> loaderArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

bool firmwarePath(const std::string& argument, wxString& path)
{
    // The toolkit's file functions convert back to bytes: a name they would
    // change is not read at all.
    path = wxString(argument.c_str(), *wxConvFileName);
    const wxCharBuffer back = path.fn_str();
    return back.data() && argument == back.data();
}

std::string dfuProgrammerFile()
{
    const char* path = getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    for (;;)
    {
        const size_t end = folders.find(':', at);
        const std::string folder = folders.substr(at, end == std::string::npos ? end : end - at);
        if (!folder.empty() && folder[0] == '/')
        {
            const std::string file = folder + "/dfu-programmer";
            struct stat st;
            if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(file.c_str(), X_OK) == 0)
                return file;
        }
        if (end == std::string::npos)
            return std::string();
        at = end + 1;
    }
}

void setUpOutput() {}
