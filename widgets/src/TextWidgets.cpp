#include "tavrel/widgets/TextWidgets.h"

#include "tavrel/widgets/Fonts.h"
#include "tavrel/widgets/LinkOpener.h"

#include <algorithm>

namespace
{
const juce::Colour transparent = juce::Colours::transparentBlack;

/** The text as code points, so that regular-expression positions are the editor's character indices. */
std::wstring toCodePoints (const juce::String& text)
{
    std::wstring wide;
    wide.reserve ((size_t) text.length());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        wide.push_back ((wchar_t) p.getAndAdvance());
    return wide;
}

/** A character of a text being stripped of markup, with where it stood in the original text. */
struct Kept
{
    juce::juce_wchar character;
    int origin;
    bool visibleLinkText; // part of an anchor's visible text, which no removal may touch
};

/** Removes every occurrence of `what` (letter case ignored) that lies wholly outside the links' visible
    texts; the search goes on where the removed text stood, as a plain text replacement would. */
void removeEverywhere (std::vector<Kept>& text, const juce::String& what)
{
    std::vector<juce::juce_wchar> lower;
    for (auto p = what.getCharPointer(); ! p.isEmpty();)
        lower.push_back (juce::CharacterFunctions::toLowerCase (p.getAndAdvance()));
    const auto length = lower.size();
    if (length == 0)
        return;

    for (size_t i = 0; i + length <= text.size();)
    {
        bool found = true;
        for (size_t k = 0; k < length && found; ++k)
            found = ! text[i + k].visibleLinkText
                    && juce::CharacterFunctions::toLowerCase (text[i + k].character) == lower[k];
        if (found)
            text.erase (text.begin() + (std::ptrdiff_t) i, text.begin() + (std::ptrdiff_t) (i + length));
        else
            ++i;
    }
}
} // namespace

//==============================================================================
HyperlinkTextEditor::HyperlinkTextEditor (float fontSize, float lineSpacing, float textAlpha)
    : linkPattern (L"\\bhttp[^ ]+\\b", std::regex_constants::ECMAScript), font (makeArialFont (fontSize))
{
    setReadOnly (true);
    setMultiLine (true, true);
    setCaretVisible (false);
    setLineSpacing (std::max (lineSpacing, 1.0f));
    setIndents (0, 0);
    for (auto id : { backgroundColourId, highlightColourId, outlineColourId, focusedOutlineColourId, shadowColourId })
        setColour (id, transparent);
    setColour (textColourId, juce::Colours::white.withAlpha (textAlpha));
    setColour (highlightedTextColourId, juce::Colours::white.withAlpha (textAlpha));
}

void HyperlinkTextEditor::setTextWithLinks (const juce::String& text)
{
    std::vector<LinkRange> found;
    const auto wide = toCodePoints (text);
    for (std::wsregex_iterator match (wide.begin(), wide.end(), linkPattern), none; match != none; ++match)
    {
        LinkRange link;
        link.url = juce::String (match->str().c_str());
        link.start = (int) match->position();
        link.end = link.start + (int) match->length();
        found.push_back (link);
    }

    showWithLinks (text, std::move (found));
    // The highlight is transparent: this only brings the view back to the start of the text.
    setHighlightedRegion ({ 0, 1 });
}

void HyperlinkTextEditor::showWithLinks (const juce::String& text, std::vector<LinkRange> newLinks)
{
    links.clear();
    font.setUnderline (false);
    setFont (font);
    setText (text, true);
    applyFontToAllText (font); // the editor keeps its sections when the text is unchanged: no stale underline

    if (! newLinks.empty())
    {
        font.setUnderline (true);
        setFont (font);
        for (size_t k = 0; k < newLinks.size(); ++k)
        {
            auto& link = newLinks[k];
            const auto shown = link.displayText.isNotEmpty() ? link.displayText : link.url;
            setHighlightedRegion ({ link.start, link.end });
            insertTextAtCaret (shown);

            // The range now holds the shown text; anything it added or removed moves the later links.
            const int shift = shown.length() - (link.end - link.start);
            link.end = link.start + shown.length();
            for (size_t later = k + 1; later < newLinks.size(); ++later)
            {
                newLinks[later].start += shift;
                newLinks[later].end += shift;
            }
        }
    }
    links = std::move (newLinks);
}

int HyperlinkTextEditor::characterAt (juce::Point<int> position) const
{
    // The editor gives the caret position nearest to the point, which is the next character's index over
    // the right half of a glyph; the character under the mouse is the one whose box holds the point.
    const int caret = getTextIndexAt (position);
    if (caret > 0 && getTextBounds ({ caret - 1, caret }).containsPoint (position))
        return caret - 1;
    return caret;
}

void HyperlinkTextEditor::updateHover (juce::Point<int> position)
{
    const int i = characterAt (position);
    bool any = false;
    for (auto& link : links)
    {
        link.hovered = link.start <= i && i < link.end;
        any = any || link.hovered;
    }
    setMouseCursor (any ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void HyperlinkTextEditor::mouseMove (const juce::MouseEvent& e)
{
    updateHover (e.getPosition());
}

void HyperlinkTextEditor::mouseEnter (const juce::MouseEvent& e)
{
    if (onMouseEnter)
        onMouseEnter (e);
}

void HyperlinkTextEditor::mouseExit (const juce::MouseEvent& e)
{
    if (onMouseExit)
        onMouseExit (e);
}

void HyperlinkTextEditor::mouseDown (const juce::MouseEvent& e)
{
    // No caret and no selection here: a press either follows a link or is the owner's to handle.
    updateHover (e.getPosition());
    for (const auto& link : links)
    {
        if (link.hovered)
        {
            tavrel::widgets::openOutsideAddress (link.url);
            return;
        }
    }
    if (onClickOutsideLinks)
        onClickOutsideLinks (e);
}

//==============================================================================
void HrefTextEditor::setTextWithLinks (const juce::String& text)
{
    static const juce::String open ("<a href='"), close ("'>"), end ("</a>");

    struct Anchor
    {
        int at, displayStart, after;
    };
    std::vector<Anchor> anchors;
    std::vector<LinkRange> found;
    for (int from = 0; from <= text.length();)
    {
        const int at = text.indexOf (from, open);
        if (at < 0)
            break;
        const int urlStart = at + open.length();
        const int urlEnd = text.indexOf (urlStart, close);
        const int closing = urlEnd < 0 ? -1 : text.indexOf (urlEnd + close.length(), end);
        if (closing < 0)
        {
            from = at + 1;
            continue;
        }
        const int displayStart = urlEnd + close.length();
        LinkRange link;
        link.url = text.substring (urlStart, urlEnd);
        link.displayText = text.substring (displayStart, closing);
        found.push_back (link);
        anchors.push_back ({ at, displayStart, closing + end.length() });
        from = closing + end.length();
    }

    if (anchors.empty())
    {
        showWithLinks (text, {});
        return;
    }

    // Strip the text character by character, so that every link's place is known in the text that shows
    // whatever else the removals take out (markup in any letter case, the addresses wherever they occur).
    std::vector<Kept> kept;
    kept.reserve ((size_t) text.length());
    {
        size_t next = 0;
        int index = 0;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++index)
        {
            const auto character = p.getAndAdvance();
            while (next < anchors.size() && index >= anchors[next].after)
                ++next;
            if (next < anchors.size() && index >= anchors[next].at)
            {
                const auto& a = anchors[next];
                const int displayEnd = a.after - end.length();
                if (index < a.displayStart || index >= displayEnd)
                    continue; // the anchor's own markup and address
                kept.push_back ({ character, index, true });
            }
            else
            {
                kept.push_back ({ character, index, false });
            }
        }
    }
    for (const auto& marker : { open, close, end })
        removeEverywhere (kept, marker);
    for (const auto& link : found)
        removeEverywhere (kept, link.url);

    juce::String shown;
    shown.preallocateBytes ((size_t) text.getNumBytesAsUTF8());
    for (const auto& k : kept)
        shown += juce::String::charToString (k.character);

    for (size_t n = 0; n < found.size(); ++n)
    {
        const int origin = anchors[n].displayStart;
        const auto first = std::lower_bound (kept.begin(), kept.end(), origin,
                                             [] (const Kept& k, int o) { return k.origin < o; });
        found[n].start = (int) (first - kept.begin());
        found[n].end = found[n].start + found[n].displayText.length();
    }

    showWithLinks (shown, std::move (found));
}

//==============================================================================
TextPanel::TextPanel() : HyperlinkTextEditor (12.0f, 1.1666666f, 1.0f) {}

TextPanel::~TextPanel()
{
    setLookAndFeel (nullptr);
}

void TextPanel::pageChanged (PageControl&, int index)
{
    if (studio == nullptr || index < 0 || index >= studio->getNumPages())
        return;
    setTextWithLinks (studio->getPageDescription (index));
    setSize (262, index < 2 || studio->hasExtraImage() ? 142 : 183);
}

//==============================================================================
BoldTextEditor::BoldTextEditor (int width, int height, int size, bool greyText, bool leftJustified, bool errorText)
    : fontSize (size)
{
    setSize (width, height);
    addAndMakeVisible (editor);
    editor.setBounds (0, 0, width, height);
    editor.setReadOnly (true);
    editor.setMultiLine (true, true);
    editor.setLineSpacing (1.0f);
    // A message to read, not to select: a click or focus would move the selection that carries the emphasis.
    editor.setInterceptsMouseClicks (false, false);
    editor.setWantsKeyboardFocus (false);

    editor.setColour (juce::TextEditor::textColourId,
                      juce::Colour::fromString (errorText ? "FFFF002B" : greyText ? "FFBFBFBF" : "FFFFFFFF"));
    editor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour::fromString ("FFFFFFFF"));
    for (auto id : { juce::TextEditor::highlightColourId, juce::TextEditor::backgroundColourId,
                     juce::TextEditor::outlineColourId, juce::TextEditor::focusedOutlineColourId })
        editor.setColour (id, transparent);

    editor.setFont (makeArialFont ((float) fontSize));
    editor.setJustification (leftJustified ? juce::Justification::left : juce::Justification::centred);
}

void BoldTextEditor::setMessage (const juce::String& first, const juce::String& emphasised, const juce::String& last)
{
    editor.setText (first + emphasised + last, true);
    const juce::Range<int> emphasis (first.length(), first.length() + emphasised.length());
    editor.setHighlightedRegion (emphasis);
    editor.setFont (makeArialFont ((float) fontSize));
    editor.insertTextAtCaret (emphasised);
    // Kept selected, the emphasised part is drawn in the highlighted-text colour on a transparent highlight.
    editor.setHighlightedRegion (emphasis);
    editor.setLineSpacing (1.0f);
}

//==============================================================================
CharacterRestriction::CharacterRestriction (const juce::String& allowed, int maximum)
    : allowedCharacters (allowed), maxLength (maximum)
{
}

juce::String CharacterRestriction::filterNewText (juce::TextEditor& editor, const juce::String& newInput)
{
    auto t = newInput;
    if (allowedCharacters.isNotEmpty())
        t = t.retainCharacters (allowedCharacters);

    const bool charactersRemoved = t.length() < newInput.length();
    const bool tooLong = t.length() > maxLength;

    if (maxLength > 0)
    {
        const int room = maxLength - (editor.getTotalNumChars() - editor.getHighlightedRegion().getLength());
        t = t.substring (0, std::max (0, room));
    }

    if (onFiltered)
        onFiltered (tooLong, charactersRemoved);
    return t;
}

//==============================================================================
namespace
{
juce::String makeSymbols()
{
    static const int codes[] = { 33, 35, 36, 37, 38, 39, 42, 43, 45, 47, 61, 63, 94, 95, 96, 123,
                                 124, 125, 126, 46, 34, 40, 41, 44, 58, 59, 60, 62, 64, 91, 92, 93 };
    juce::String symbols;
    for (auto code : codes)
        symbols += juce::String::charToString ((juce::juce_wchar) code);
    return symbols;
}
} // namespace

TextEditorComponent::TextEditorComponent (int width, int maximum)
    : maxLength (maximum),
      symbols (makeSymbols()),
      allowedCharacters (lowerCase + upperCase + digits + symbols),
      restriction (allowedCharacters, maximum)
{
    setSize (width, 38);
    addAndMakeVisible (editor);
    editor.setBounds (4, 1, width - 16, 38);
    editor.setReadOnly (false);
    editor.setMultiLine (false, true);
    editor.setFont (makeArialFont (15.0f));
    editor.setJustification (juce::Justification::left);
    editor.setIndents (2, 1);
    editor.setInputFilter (&restriction, false);

    for (auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                     juce::TextEditor::focusedOutlineColourId })
        editor.setColour (id, transparent);
    editor.setColour (juce::TextEditor::textColourId, juce::Colour::fromString ("FFFDFDFF"));
    editor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour::fromString ("FFFDFDFF"));
    editor.setColour (juce::TextEditor::highlightColourId, juce::Colour::fromString ("FF575757"));

    editor.onTextChange = [this] { editor.setCaretVisible (true); };
    editor.onReturnKey = [this] { editingEnded = true; };
    editor.onEscapeKey = [this] { editingEnded = true; };
    editor.onFocusLost = [this] { editingEnded = true; };
    editor.setCaretVisible (false);

    // The whole field, the text area included, lights up under the mouse.
    editor.addMouseListener (this, false);

    // The change message of this blank arrives once the field is up and shows the caret. Emptied through
    // setText: a plain clear() leaves the editor's text value at the blank, which its pending value update
    // would then put back into the field.
    editor.setText (" ", true);
    editor.setText ({}, false);
}

TextEditorComponent::~TextEditorComponent()
{
    editor.removeMouseListener (this);
}

void TextEditorComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (fillColour);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 20.0f);
    g.setColour (outlineColour);
    g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, 20.0f, 2.0f);
}

void TextEditorComponent::setFrame (float fillAlpha, float outlineAlpha)
{
    fillColour = juce::Colours::white.withAlpha (fillAlpha);
    outlineColour = juce::Colours::white.withAlpha (outlineAlpha);
    repaint();
}

void TextEditorComponent::mouseEnter (const juce::MouseEvent&)
{
    if (hoverHighlight)
        setFrame (0.2f, 0.4f);
}

void TextEditorComponent::mouseExit (const juce::MouseEvent&)
{
    setFrame (0.1f, 0.15f);
}

void TextEditorComponent::mouseDown (const juce::MouseEvent&)
{
    setFrame (0.2f, 0.4f);
}

void TextEditorComponent::mouseUp (const juce::MouseEvent&)
{
    setFrame (0.2f, 0.4f);
}
