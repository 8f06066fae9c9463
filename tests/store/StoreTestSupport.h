// Shared pieces of the store tests: a private data root per test, and the store's file form.
#pragma once

#include "tavrel/store/PersistenceManager.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <vector>

/** A fresh folder that stands in for the machine's common application-data folder. */
class StoreTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::File settingsFile() const;
    juce::File root;
};

/** The bytes as the store writes them: padded and encrypted with this machine's cipher. */
juce::MemoryBlock encryptForDevice (const void* data, size_t size);
juce::MemoryBlock treeBytes (const juce::ValueTree& tree);
void writeEncrypted (const juce::File& file, const juce::MemoryBlock& plain);

/** The tree in a store file, or an invalid tree when it does not decrypt or parse. */
juce::ValueTree readStoreFile (const juce::File& file);

struct RecordingListener : PersistenceManager::Listener
{
    void settingsSaved (bool created) override { calls.push_back (created); }
    std::vector<bool> calls;
};
