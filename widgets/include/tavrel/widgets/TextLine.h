// A styled line of text at a place on a page, as the onboarding pages draw their texts.
#pragma once

#include <juce_graphics/juce_graphics.h>

struct TextLine
{
    /** Style "Regular" or "Bold" gives Arial at fontSize; any other style keeps the framework's default
        font. The font name is not consulted (the pages always use Arial). The colour is an eight-digit
        hexadecimal text, alpha first ("FFFFFFFF"). */
    TextLine (const juce::String& text, int justification, const juce::String& fontName, float fontSize,
              const juce::String& style, const juce::String& colour, int x, int y, int width, int height);

    juce::String text;
    int justification = juce::Justification::left;
    juce::Font font;
    juce::Colour colour;
    int x = 0, y = 0, width = 0, height = 0;
};
