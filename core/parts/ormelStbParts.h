#pragma once
// The factories through which the controller makes the parts it owns: the audio/video
// layer (Pelko wrapper, sound, resolution manager, display owner), the tuner layer, the
// job manager and the channel-database reader. The program installs the real parts once,
// before the core starts; tests install recording fakes. The controller's start fails
// with 112 when a part it needs has no factory.
//
// Threads: install on the GUI thread before the core is created; ormelStbParts() may be
// called from any thread.
#include <directfb.h>

#include <functional>

class COrmelDFBInterface;
class COrmelStbDatabaseInterface;
class COrmelStbDvbInterface;
class COrmelStbJobManagerInterface;
class COrmelStbPelkoWrapperInterface;
class COrmelStbResolutionInterface;
class COrmelStbSoundInterface;
class COrmelStbVideoInterface;

struct COrmelStbParts {
    // Each returns a new object that the caller owns, or throws.
    std::function<COrmelStbPelkoWrapperInterface*()> pelkoWrapper;
    std::function<COrmelStbSoundInterface*()> sound;
    std::function<COrmelStbJobManagerInterface*()> jobManager;
    // The tuner manager over "/tmp/dvb_info.db"; throws the integer 125 when it is missing.
    std::function<COrmelStbDvbInterface*(int maxDvb, int tuners)> dvb;
    std::function<COrmelStbResolutionInterface*()> resolution;
    std::function<COrmelDFBInterface*(IDirectFB*, COrmelStbDvbInterface*, COrmelStbResolutionInterface*)> display;
    // A reader over the given box path; throws COrmelStbException 125 when it cannot open it.
    std::function<COrmelStbDatabaseInterface*(const char* path)> channelDatabase;
    // A job's video control (made on "STBmain" when a job that shows a picture starts).
    std::function<COrmelStbVideoInterface*()> jobVideo;
};

// Replaces the installed factories.
void installOrmelStbParts(const COrmelStbParts& parts);
// A copy of the installed factories.
COrmelStbParts ormelStbParts();
