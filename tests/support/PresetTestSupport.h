#pragma once

#include "TestHelpers.h"
#include "processor/state/ProcessorPresetManager.h"

#include <csignal>
#include <optional>
#include <ostream>
#include <sys/resource.h>
#include <vector>

namespace juce
{
// Readable failure messages for the JUCE types the preset tests compare.
inline void PrintTo (const String& text, std::ostream* os)
{
    *os << '"' << text << '"';
}
inline void PrintTo (const File& file, std::ostream* os)
{
    *os << file.getFullPathName();
}
inline void PrintTo (const StringArray& lines, std::ostream* os)
{
    *os << "{ " << lines.joinIntoString (" | ") << " }";
}
inline void PrintTo (const MemoryBlock& block, std::ostream* os)
{
    *os << block.getSize() << " bytes";
}
} // namespace juce

namespace preset_testing
{
/** Lowers the largest file this process may write, as a full disk would: writes beyond the
    limit come back short. The kernel enforces it for every user, root included.
*/
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        auto limited = previous;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous{};
    void (*previousHandler) (int) = SIG_DFL;
};

/** A fresh folder under the system's temporary folder, removed with everything in it. */
struct TemporaryFolder
{
    TemporaryFolder()
        : folder (testing_helpers::makeUniqueTemporaryFolder ("varlomo-presets"))
    {
    }

    ~TemporaryFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

/** Answers the preset dialogs as a test scripts it and records what was asked. */
class ScriptedChooser : public PresetFileChooser
{
public:
    struct Request
    {
        juce::String kind, title;
        juce::File start;
        juce::String pattern;
    };

    std::optional<juce::File> chooseSaveFile (const juce::String& title,
                                              const juce::File& initialFile,
                                              const juce::String& filePattern) override
    {
        requests.push_back ({"save", title, initialFile, filePattern});
        return answer;
    }

    std::optional<juce::File> chooseOpenFile (const juce::String& title,
                                              const juce::File& initialFolder,
                                              const juce::String& filePattern) override
    {
        requests.push_back ({"open", title, initialFolder, filePattern});
        return answer;
    }

    std::vector<Request> requests;
    std::optional<juce::File> answer;
};

inline ScriptedChooser& installScriptedChooser (ProcessorPresetManager& manager)
{
    auto chooser = std::make_unique<ScriptedChooser>();
    auto& reference = *chooser;
    manager.setFileChooser (std::move (chooser));
    return reference;
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

inline juce::ValueTree treeOf (const juce::MemoryBlock& bytes)
{
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
}

/** Every entry below folder, hidden ones included, with the content of each file. */
inline juce::StringArray snapshotOf (const juce::File& folder)
{
    juce::StringArray lines;

    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        auto line = file.getRelativePathFrom (folder);

        if (file.existsAsFile())
            line << " = "
                 << juce::String::toHexString (bytesOf (file).getData(), (int) bytesOf (file).getSize());
        else
            line << "/";

        lines.add (line);
    }

    lines.sort (false);
    return lines;
}

inline juce::String currentName (GuipluginAudioProcessor& processor)
{
    return processor.apvts->state["Current_Selected_Preset"].toString();
}

inline bool isModified (GuipluginAudioProcessor& processor)
{
    return (bool) processor.apvts->state["Preset_Has_Been_Modified"];
}

inline void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace preset_testing
