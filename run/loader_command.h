#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

// A stored template is usable when it holds "%s" exactly once and no other
// conversion; "%%" stands for a literal percent sign.
bool isUsableCommandTemplate(const wxString& commandTemplate);

// The template with the path in place of "%s" and "%" in place of "%%", as
// printf would give it: the command line shown to the user.
wxString fillCommandTemplate(const wxString& commandTemplate, const wxString& path);

struct LoaderCommand
{
    wxString commandLine; // for the user's eyes
    wxArrayString argv;   // what is started: the path is always one argument
};

class wxProcess;

// Starts the loader of `command` asynchronously, its console hidden and its
// end reported to `process`; returns its process id, or 0 when it could not
// be started (a program that loaderProgram() does not find is not even
// tried), with `whyNot` saying why in the user's words.
long launchLoader(const LoaderCommand& command, wxProcess* process, wxString& whyNot);

// Splits the template into arguments first and only then puts the path in,
// so that nothing in the path (spaces, quotes, backslashes, ...) can change
// the arguments. The template must be usable.
LoaderCommand buildLoaderCommand(const wxString& commandTemplate, const wxString& path);
