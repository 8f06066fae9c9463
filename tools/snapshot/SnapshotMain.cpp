// tavrel-snapshot: pictures the window's components in named states, as PNG files.
//
//   tavrel-snapshot --list                 the scenes, one per line
//   tavrel-snapshot <scene> <out.png>      one scene
//   tavrel-snapshot --all <folder>         every scene, named after the scene
//
// Fonts come from the Liberation folder, as in the window tests, so pictures do not depend on what else
// the machine has installed.
#include "Scenes.h"

#include "tavrel/widgets/Fonts.h"

#include <cstdlib>
#include <iostream>

namespace snapshot
{
// Keeps the list of scenes, lays out specimen sheets and renders chosen scenes to PNG files. Add
// objects in the scene files fill the list during static initialisation, before main runs, and
// store only texts and a function. A component is built when write calls that function, after JUCE
// has been initialised, and destroyed once its picture is written.
std::vector<Scene>& scenes()
{
    // A function-local static is created on first use, so scene files may register in whatever
    // order their statics are initialised.
    static std::vector<Scene> all;
    return all;
}

Add::Add (juce::String name, juce::String description, std::function<std::unique_ptr<juce::Component>()> make)
{
    scenes().push_back ({ std::move (name), std::move (description), std::move (make) });
}

Sheet::Sheet (int width, int height) { setSize (width, height); }

juce::Component& Sheet::place (std::unique_ptr<juce::Component> specimen, int x, int y, const juce::String& caption)
{
    specimen->setTopLeftPosition (x, y);
    addAndMakeVisible (*specimen);
    captions.push_back ({ { x, y - 14 }, caption });
    // Moving the pointer does not move the component, so the child link made above and the
    // returned reference stay valid as the vector grows.
    specimens.push_back (std::move (specimen));
    return *specimens.back();
}

void Sheet::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0d0d0d));
    g.setColour (juce::Colour (0xff9a9a9b));
    g.setFont (makeArialFont (10.0f));
    // A specimen at y 24 has its caption from 10 to 22, two pixels clear of it.
    for (const auto& [at, text] : captions)
        g.drawText (text, at.x, at.y, 240, 12, juce::Justification::left, true);
}
} // namespace snapshot

namespace
{
bool write (const snapshot::Scene& scene, const juce::File& file)
{
    auto component = scene.make();
    if (component == nullptr)
        return false;
    // The picture covers the component's own bounds at scale 1, so a scene must give itself a
    // size.
    const auto image = component->createComponentSnapshot (component->getLocalBounds(), true, 1.0f);
    // FileOutputStream appends to an existing file, so an old picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

int usage()
{
    std::cerr << "usage: tavrel-snapshot --list | <scene> <out.png> | --all <folder>\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    ::setenv ("JUCE_FONT_PATH", "/usr/share/fonts/truetype/liberation", 1);
    juce::ScopedJuceInitialiser_GUI juceInit;

    const juce::StringArray args (argv + 1, argc - 1);
    if (args.size() == 1 && args[0] == "--list")
    {
        for (const auto& scene : snapshot::scenes())
            std::cout << scene.name << "\t" << scene.description << "\n";
        return 0;
    }
    // Tested before the two-argument form below, which would take --all for a scene name.
    if (args.size() == 2 && args[0] == "--all")
    {
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);
        folder.createDirectory();
        bool ok = true;
        for (const auto& scene : snapshot::scenes())
        {
            // Flattens the name into one folder: "layers/wait" becomes "layers-wait.png".
            const auto file = folder.getChildFile (scene.name.replaceCharacter ('/', '-') + ".png");
            // write stands before ok, so one failed scene does not stop the rest but still makes
            // the exit code 1.
            ok = write (scene, file) && ok;
            std::cout << file.getFullPathName() << "\n";
        }
        return ok ? 0 : 1;
    }
    if (args.size() == 2)
    {
        for (const auto& scene : snapshot::scenes())
            if (scene.name == args[0])
                return write (scene, juce::File::getCurrentWorkingDirectory().getChildFile (args[1])) ? 0 : 1;
        std::cerr << "no scene " << args[0] << " (see --list)\n";
        return 1;
    }
    return usage();
}
