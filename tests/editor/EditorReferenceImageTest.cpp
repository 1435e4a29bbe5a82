#include "editor/EditorTestSupport.h"

using namespace editortest;

// Whole-editor renders compared pixel for pixel with reference images made
// from the straightforward drawing, so that work on painting speed cannot
// change what the user sees. QS_WRITE_REFERENCE_IMAGES=1 rewrites them.
namespace
{
struct Scene
{
    const char* name;
    float tapeType, tapeLevel, peakDb;
    bool loaded;
    int inputChannels;
};

const Scene scenes[] {
    { "per528_signal_loaded_stereo", 0.0f, -12.0f, -20.0f, true, 2 },
    { "spr50_over_unloaded_mono", 1.0f, -30.0f, 6.0f, false, 1 },
};

// The folder of the framework's text placement (cmake/Tests.cmake).
juce::File referenceFile (const char* name)
{
    return juce::File (QS_EDITOR_REFERENCE_DIR).getChildFile (juce::String (name) + ".png");
}
}

TEST (EditorReferenceImages, RendersMatchPixelForPixel)
{
    for (const auto& scene : scenes)
    {
        SCOPED_TRACE (scene.name);
        EditorFixture f;
        testhelpers::setChannels (f.processor, scene.inputChannels);
        testhelpers::setPlainValue (f.processor, ParameterIds::tapeType, scene.tapeType);
        testhelpers::setPlainValue (f.processor, ParameterIds::tapeLevel, scene.tapeLevel);
        f.processor.inputPeakDb = scene.peakDb;
        f.processor.irLoaded = scene.loaded;
        f.open();

        // Twice: the first paint may prepare what later paints reuse.
        f.render();
        const auto image = f.render();

        if (juce::SystemStats::getEnvironmentVariable ("QS_WRITE_REFERENCE_IMAGES", {}).isNotEmpty())
        {
            referenceFile (scene.name).deleteFile();
            referenceFile (scene.name).getParentDirectory().createDirectory();
            juce::FileOutputStream out (referenceFile (scene.name));
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
            continue;
        }

        const auto reference = juce::ImageFileFormat::loadFrom (referenceFile (scene.name));
        ASSERT_TRUE (reference.isValid()) << referenceFile (scene.name).getFullPathName();
        ASSERT_EQ (reference.getBounds(), image.getBounds());
        int differing = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                differing += image.getPixelAt (x, y).getARGB() != reference.getPixelAt (x, y).getARGB() ? 1 : 0;
        EXPECT_EQ (differing, 0) << "pixels that differ from the reference";
    }
}
