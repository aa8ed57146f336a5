/*
 * Checks command templates and fills in the file's path, giving both one command string and a word
 * list. Filling does not validate: "%d" would come out as "d", so isUsableCommandTemplate() has to
 * accept a template first.
 */
#include "flasher/loader_command.h"

#include "flasher/loader_platform.h"

namespace
{

// Replaces "%s" by the path and "%%" by "%" in one pass; other conversions
// never get here.
wxString fillOnePass(const wxString& text, const wxString& path)
{
    wxString out;
    out.reserve(text.length() + path.length());
    for (auto it = text.begin(); it != text.end(); ++it)
    {
        if (*it == '%' && it + 1 != text.end())
        {
            // The path is copied, not rescanned, so a "%s" inside a file name stays as it is.
            ++it;
            if (*it == 's')
                out += path;
            else
                out += *it;
        }
        else
        {
            out += *it;
        }
    }
    return out;
}

} // namespace

bool isUsableCommandTemplate(const wxString& commandTemplate)
{
    int placeholders = 0;
    for (auto it = commandTemplate.begin(); it != commandTemplate.end(); ++it)
    {
        if (*it != '%')
            continue;
        // Steps over the character after "%", so "%%s" is a literal "%" and an "s", not a
        // placeholder.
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
    return fillOnePass(commandTemplate, path);
}

LoaderCommand buildLoaderCommand(const wxString& commandTemplate, const wxString& path)
{
    LoaderCommand command;
    command.commandLine = fillOnePass(commandTemplate, path);
    // Split before filling: blanks or quotes in the path then cannot break it into several
    // arguments.
    for (const wxString& word : splitCommandTemplate(commandTemplate))
        command.argv.push_back(fillOnePass(word, path));
    return command;
}
