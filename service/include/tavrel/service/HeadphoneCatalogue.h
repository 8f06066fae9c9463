// The downloadable catalogue of further headphone models and its global values.
#pragma once

#include <juce_core/juce_core.h>

struct HeadphoneCatalogueEntry
{
    juce::String name;              bool nameFlag = false;
    juce::String brand;             bool brandFlag = false;
    juce::String type;              bool typeFlag = false;
    juce::StringArray metadata;     bool metadataFlag = false;
    int position = 0;               bool positionFlag = false;
    juce::String eq;                bool eqFlag = false;
    juce::String image1x;           bool image1xFlag = false;
    juce::String image2x;           bool image2xFlag = false;
    juce::String image3x;           bool image3xFlag = false;
    int library_version = -1;       bool library_versionFlag = false;
    juce::String dll_x86;           bool dll_x86Flag = false;
    juce::String dylib_x86;         bool dylib_x86Flag = false;
    juce::String dylib_arm;         bool dylib_armFlag = false;
    juce::String detail;            bool detailFlag = false;
    bool salespro = false;          bool salesproFlag = false;
};

struct HeadphoneCatalogue
{
    juce::String ver;                       bool verFlag = false;
    juce::StringArray brands;               bool brandsFlag = false;
    juce::StringArray brandsalespromo;      bool brandsalespromoFlag = false;
    juce::String linearphaseHPEQ_dll;       bool linearphaseHPEQ_dllFlag = false;
    juce::String linearphaseHPEQ_lib;       bool linearphaseHPEQ_libFlag = false;
    juce::String linearphaseHPEQ_arm;       bool linearphaseHPEQ_armFlag = false;
    int linearphaseHPEQ_version = -1;       bool linearphaseHPEQ_versionFlag = false;
    int clarity_default = 6;                bool clarity_defaultFlag = false;
    bool clarity_bypass = false;            bool clarity_bypassFlag = false;
    juce::String notification;              bool notificationFlag = false;
    bool shownotification = false;          bool shownotificationFlag = false;
    juce::String model_default;             bool model_defaultFlag = false;
    std::vector<HeadphoneCatalogueEntry> entries;
};
