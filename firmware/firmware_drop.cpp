/*
 * Turns a drop into one handler call: OnData fetches the data, picks OnDropFiles or OnDropText by
 * the format received, and reports their result to the drag source.
 */
#include "firmware/firmware_drop.h"

#include <wx/dataobj.h>
#include <wx/window.h>

#include <utility>

FirmwareDropTarget::FirmwareDropTarget(Handler handler) : m_handler(std::move(handler))
{
    auto* data = new wxDataObjectComposite;
    m_files = new wxFileDataObject;
    m_text = new wxTextDataObject;
    data->Add(m_files, true);
    data->Add(m_text);
    SetDataObject(data);
    SetDefaultAction(wxDragCopy);
}

wxDragResult FirmwareDropTarget::OnData(wxCoord x, wxCoord y, wxDragResult /*def*/)
{
    // Fills the composite, so it must come before the received format or either part is read.
    if (!GetData())
        return wxDragNone;
    const auto* data = static_cast<wxDataObjectComposite*>(GetDataObject());
    const bool taken = m_files->IsSupportedFormat(data->GetReceivedFormat())
                           ? OnDropFiles(x, y, m_files->GetFilenames())
                           : OnDropText(x, y, m_text->GetText());
    // Copy, never move: the source keeps what was dragged.
    return taken ? wxDragCopy : wxDragNone;
}

bool FirmwareDropTarget::OnDropFiles(wxCoord /*x*/, wxCoord /*y*/, const wxArrayString& files)
{
    // Called whatever the count: two files reach the handler too, yet the drop is reported as not
    // taken.
    m_handler(files);
    return files.size() == 1;
}

bool FirmwareDropTarget::OnDropText(wxCoord /*x*/, wxCoord /*y*/, const wxString& /*text*/)
{
    m_handler(wxArrayString());
    return false;
}

void takeFirmwareDrops(wxWindow& window, const FirmwareDropTarget::Handler& handler)
{
    // A window deletes its drop target, so each needs its own; children added later get none.
    window.SetDropTarget(new FirmwareDropTarget(handler));
    for (wxWindow* child : window.GetChildren())
        child->SetDropTarget(new FirmwareDropTarget(handler));
}
