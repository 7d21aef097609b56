#pragma once

#include "DroppedFile.h"

#include <juce_graphics/juce_graphics.h>

namespace talvor
{
class TalvorSession;

// What a page action needs from the window around it.
class PageActionTarget
{
public:
    virtual ~PageActionTarget() = default;
    virtual void setUiScale (int width, int height) = 0;
    // Called only with an address that passed isOpenableUrl.
    virtual void openExternalUrl (const juce::String& url) = 0;
    // The file dialogs (asynchronous): export these remnants, import a file.
    virtual void chooseExportFile (const juce::StringArray& keys) = 0;
    virtual void chooseImportFile() = 0;
    // A piece of a file dropped on the page.
    virtual void receiveDroppedChunk (const DroppedChunk& chunk) = 0;
};

// What the editor does after an action.
enum class PageFollowUp
{
    nothing,        // not an object, or a rename (the next periodic document shows it)
    sendOnly,       // "ready"
    refreshAndSend  // everything else, known or not, so the page re-synchronises
};

// Decodes one "talvorAction" payload from the page and runs it on the session. Message thread.
// Hostile payloads (wrong types, NaN, huge lists, stale rows) change nothing beyond the action's
// own effect.
PageFollowUp handlePageAction (TalvorSession& session, const juce::var& payload, PageActionTarget& target);

// The action names handlePageAction knows, in table order.
juce::StringArray knownPageActions();

// The editor size for a "setUiScale" percentage (clamped to 75..200).
juce::Point<int> uiScaleSize (int percent) noexcept;

namespace payload
{
// Field conversions with the bridge's rules (integers truncate, booleans from true/false or
// non-zero numbers, a missing field is 0, false or empty), hardened: a non-finite or out-of-range
// number reads as 0, text is parsed without overflow.
int toInt (const juce::var& value) noexcept;
bool toBool (const juce::var& value) noexcept;
// Non-finite numbers come through as they are; callers decide.
double toNumber (const juce::var& value) noexcept;
juce::String toText (const juce::var& value);
// A text field; the page sends text that is not ASCII as "<name>Codes", its UTF-16 code units
// (JUCE's Linux bridge drops events that are not ASCII), which wins over "<name>".
juce::String textField (const juce::DynamicObject& object, const char* name);
juce::String fromUtf16Codes (const juce::var& codes);
// Lists longer than this are read up to it: no action uses more than a few elements.
constexpr int maxListLength = 4096;
juce::Array<int> toIntList (const juce::var& value);
} // namespace payload
} // namespace talvor
