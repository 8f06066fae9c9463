// Text displays built on the framework's TextEditor: texts with web links (plain addresses or anchor
// markup), the page-description panel, a message panel with an emphasised part, and the rounded input
// field with its character filter.
#pragma once

#include "tavrel/widgets/BarLookAndFeels.h"
#include "tavrel/widgets/PageControl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <regex>
#include <vector>

/** A link in a shown text: the characters start .. end (end excluded) of the shown text open url. */
struct LinkRange
{
    juce::String displayText; // empty for a plain web address, which shows as itself
    juce::String url;
    int start = 0;
    int end = 0;
    bool hovered = false;
};

/** A read-only, word-wrapped text in which every web address is underlined and opens when clicked. */
class HyperlinkTextEditor : public juce::TextEditor
{
public:
    HyperlinkTextEditor (float fontSize, float lineSpacing, float textAlpha);

    /** Shows the text, underlining each web address in it ("http" up to the next blank, ending at a word). */
    virtual void setTextWithLinks (const juce::String& text);

    /** The links of the text shown, in order. */
    const std::vector<LinkRange>& getLinks() const noexcept { return links; }

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;

    std::function<void (const juce::MouseEvent&)> onMouseEnter, onMouseExit, onClickOutsideLinks;

protected:
    /** Shows text and underlines the given links of it, each range replaced by its visible text. */
    void showWithLinks (const juce::String& text, std::vector<LinkRange> newLinks);

    const std::wregex linkPattern;
    juce::Font font;
    std::vector<LinkRange> links;

private:
    /** The index of the character whose glyph lies under the point (or the caret index there, when none). */
    int characterAt (juce::Point<int> position) const;
    void updateHover (juce::Point<int> position);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HyperlinkTextEditor)
};

/** The same for text with anchor markup, <a href='address'>visible text</a>: only the visible text shows,
    underlined, and opens its address. */
class HrefTextEditor : public HyperlinkTextEditor
{
public:
    using HyperlinkTextEditor::HyperlinkTextEditor;

    void setTextWithLinks (const juce::String& text) override;
};

/** Shows the description of the page chosen in a page control, for one studio. */
class TextPanel : public HyperlinkTextEditor, public PageControl::Listener
{
public:
    /** The pages the panel describes; the studio catalog implements it for each studio. */
    class Pages
    {
    public:
        virtual ~Pages() = default;
        virtual int getNumPages() const = 0;
        virtual juce::String getPageDescription (int page) const = 0;
        /** Whether the studio shows an extra image beside its later pages (the panel stays short then). */
        virtual bool hasExtraImage() const = 0;
    };

    TextPanel();
    ~TextPanel() override;

    void pageChanged (PageControl& control, int index) override;
    void switchChanged (PageControl&, int) override {}

    WhiteScrollBarLookAndFeel scrollLookAndFeel { 20.0f };
    const Pages* studio = nullptr; // not owned

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextPanel)
};

/** A message whose middle part is emphasised: drawn white while the rest keeps the panel's colour (grey,
    white or the error red). */
class BoldTextEditor : public juce::Component
{
public:
    BoldTextEditor (int width, int height, int fontSize, bool greyText, bool leftJustified, bool errorText);

    /** Shows first + emphasised + last; three empty texts clear the panel. */
    void setMessage (const juce::String& first, const juce::String& emphasised, const juce::String& last);

    const int fontSize;
    juce::TextEditor editor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BoldTextEditor)
};

/** Keeps of a typed or pasted text only the allowed characters, and only as many as still fit the
    length limit, and reports what it cut. */
class CharacterRestriction : public juce::TextEditor::InputFilter
{
public:
    /** allowedCharacters empty: every character passes. maxLength 0 or less: no length cut. */
    CharacterRestriction (const juce::String& allowedCharacters, int maxLength);

    juce::String filterNewText (juce::TextEditor& editor, const juce::String& newInput) override;

    juce::String allowedCharacters;
    int maxLength = 0;
    /** (tooLong: the inserted text alone was longer than maxLength; charactersRemoved) */
    std::function<void (bool tooLong, bool charactersRemoved)> onFiltered;
};

/** The rounded single-line input field of the sign-in pages, taking the characters of an e-mail address
    or PIN up to a length. */
class TextEditorComponent : public juce::Component
{
public:
    TextEditorComponent (int width, int maxLength);
    ~TextEditorComponent() override;

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    juce::Colour outlineColour { juce::Colours::white.withAlpha (0.15f) };
    juce::Colour fillColour { juce::Colours::white.withAlpha (0.1f) };
    const int maxLength;
    bool hoverHighlight = true; // cleared by the owner while the field is busy
    const juce::String lowerCase { "abcdefghijklmnopqrstuvwxyz" };
    const juce::String upperCase { "ABCDEFGHIJKLMNOPQRSTUVWXYZ" };
    const juce::String digits { "0123456789" };
    const juce::String symbols;
    const juce::String allowedCharacters;
    CharacterRestriction restriction;
    bool editingEnded = false; // set on return, escape and loss of focus; cleared by the owner
    juce::TextEditor editor;   // after the restriction it points to, so it goes first

private:
    void setFrame (float fillAlpha, float outlineAlpha);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextEditorComponent)
};
