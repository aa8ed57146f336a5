#include "run/loader_command.h"

#include "platform/platform.h"

#include <wx/intl.h>
#include <wx/process.h>
#include <wx/utils.h>

#include <vector>

bool isUsableCommandTemplate(const wxString& commandTemplate)
{
    int placeholders = 0;
    for (auto it = commandTemplate.begin(); it != commandTemplate.end(); ++it)
    {
        if (*it != '%')
            continue;
        ++it;
        if (it == commandTemplate.end())
            return false;
        if (*it == 's')
            ++placeholders;
        else if (*it != '%')
            return false;
    }
    return placeholders == 1;
}

wxString fillCommandTemplate(const wxString& commandTemplate, const wxString& path)
{
    // One pass, so that a "%" inside the path is never taken for a conversion.
    wxString out;
    out.reserve(commandTemplate.length() + path.length());
    for (auto it = commandTemplate.begin(); it != commandTemplate.end(); ++it)
    {
        if (*it == '%' && it + 1 != commandTemplate.end())
        {
            ++it;
            if (*it == 's')
                out += path;
            else
                out += *it; // "%%"
        }
        else
        {
            out += *it;
        }
    }
    return out;
}

LoaderCommand buildLoaderCommand(const wxString& commandTemplate, const wxString& path)
{
    LoaderCommand command;
    command.commandLine = fillCommandTemplate(commandTemplate, path);
    for (const wxString& word : splitCommandTemplate(commandTemplate))
        command.argv.push_back(fillCommandTemplate(word, path));
    return command;
}

long launchLoader(const LoaderCommand& command, wxProcess* process, wxString& whyNot)
{
    const wxString named = command.argv.empty() ? wxString() : command.argv[0];
    const wxString program = loaderProgram(named);
    if (program.empty())
    {
        whyNot = loaderProgramProblem(named);
        return 0;
    }
    std::vector<const wchar_t*> argv{program.wc_str()};
    for (size_t i = 1; i < command.argv.size(); ++i)
        argv.push_back(command.argv[i].wc_str());
    argv.push_back(nullptr);
    const long pid = startWithDefaultSignals(
        [&] { return wxExecute(argv.data(), wxEXEC_ASYNC | wxEXEC_HIDE_CONSOLE, process); });
    if (pid == 0)
        // TRANSLATORS: why the loader could not be started, when the system gave no reason.
        whyNot = _("the system did not start it");
    return pid;
}
