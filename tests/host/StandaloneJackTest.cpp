// The Standalone's audio devices: JUCE's own Standalone holder, linked to the shared code that the
// Standalone is built from (so with the same device types), on a private JACK server without a
// sound card (jackd's dummy driver) and with no JACK server at all.

// The holder's header expects the modules it uses to be included before it, as JUCE's own
// Standalone application does.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <memory>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr double serverRate = 48000.0;
constexpr int serverPeriod = 256;

/** A name no other process of a parallel test run uses, for a JACK server of this process. */
juce::String uniqueServerName (const juce::String& purpose)
{
    return "varlomo-" + purpose + "-" + juce::String ((int) getpid()) + "-" +
           juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
}

/** Runs `jackd --no-realtime -d dummy` under a name of its own for as long as it lives, and stops
    it again (SIGTERM, so that it removes its sockets and shared memory).
*/
class PrivateJackServer
{
public:
    /** The jackd found on PATH, or a nonexistent file. */
    static juce::File findJackd()
    {
        for (const auto& folder :
             juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        {
            const auto candidate = juce::File::isAbsolutePath (folder)
                                       ? juce::File (folder).getChildFile ("jackd")
                                       : juce::File();
            if (candidate.existsAsFile())
                return candidate;
        }

        return {};
    }

    PrivateJackServer (const juce::File& jackd, const juce::String& name)
    {
        const std::vector<std::string> arguments{jackd.getFullPathName().toStdString(),
                                                 "-n",
                                                 name.toStdString(),
                                                 "--no-realtime",
                                                 "-d",
                                                 "dummy",
                                                 "-r",
                                                 std::to_string ((int) serverRate),
                                                 "-p",
                                                 std::to_string (serverPeriod)};
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));
        argv.push_back (nullptr);

        // Only async-signal-safe calls between fork and exec: the test process runs threads.
        pid = fork();

        if (pid == 0)
        {
            const auto devNull = open ("/dev/null", O_RDWR);
            dup2 (devNull, STDIN_FILENO);
            dup2 (devNull, STDOUT_FILENO);
            dup2 (devNull, STDERR_FILENO);
            execv (argv[0], argv.data());
            _exit (127);
        }
    }

    ~PrivateJackServer()
    {
        if (!isRunning())
            return;

        kill (pid, SIGTERM);

        for (int i = 0; i < 500 && isRunning(); ++i)
            juce::Thread::sleep (10);

        if (isRunning())
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    bool isRunning()
    {
        if (pid <= 0)
            return false;

        if (waitpid (pid, nullptr, WNOHANG) == pid)
            pid = -1;

        return pid > 0;
    }

private:
    pid_t pid = -1;

    JUCE_DECLARE_NON_COPYABLE (PrivateJackServer)
};

juce::AudioIODeviceType* findType (juce::AudioDeviceManager& manager, const juce::String& name)
{
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == name)
            return type;

    return nullptr;
}

juce::StringArray typeNamesOf (juce::AudioDeviceManager& manager)
{
    juce::StringArray names;

    for (auto* type : manager.getAvailableDeviceTypes())
        names.add (type->getTypeName());

    return names;
}

/** The Standalone's settings as its audio settings dialog leaves them after JACK was chosen. */
std::unique_ptr<juce::PropertySet> settingsChoosingJack()
{
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "JACK");
    setup.setAttribute ("audioOutputDeviceName", "system");
    setup.setAttribute ("audioInputDeviceName", "system");
    setup.setAttribute ("audioDeviceRate", serverRate);
    setup.setAttribute ("audioDeviceBufferSize", serverPeriod);

    auto settings = std::make_unique<juce::PropertySet>();
    settings->setValue ("audioSetup", &setup);
    return settings;
}

/** Counts the device's callbacks next to the Standalone's own player. */
struct CallbackCounter : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*,
                                           int,
                                           float* const*,
                                           int,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        lastBlockSize = numSamples;
        ++callbacks;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<int> callbacks{0};
    std::atomic<int> lastBlockSize{0};
};

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}
} // namespace

TEST (StandaloneJack, OpensTheJackDeviceOfAPrivateServerAndRunsTheProcessor)
{
    const auto jackd = PrivateJackServer::findJackd();

    if (!jackd.existsAsFile())
        GTEST_SKIP() << "jackd is not installed (Debian package jackd2)";

    // libjack connects to the server named here; no other test's server, nor the user's.
    const auto name = uniqueServerName ("jack-test");
    setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
    PrivateJackServer server (jackd, name);

    // The server is ready once JACK lists its sound-card-less "system" ports.
    juce::AudioDeviceManager probe;
    auto* probeType = findType (probe, "JACK");
    ASSERT_NE (probeType, nullptr) << "device types: " << typeNamesOf (probe).joinIntoString (", ");
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            probeType->scanForDevices();
            return server.isRunning() && probeType->getDeviceNames().contains ("system");
        },
        10000))
        << "jackd did not come up";

    const auto settings = settingsChoosingJack();
    juce::StandalonePluginHolder holder (settings.get(), false);
    auto& devices = holder.deviceManager;

    const auto types = typeNamesOf (devices);
    EXPECT_TRUE (types.contains ("ALSA")) << types.joinIntoString (", ");
    EXPECT_TRUE (types.contains ("JACK")) << types.joinIntoString (", ");

    EXPECT_EQ (devices.getCurrentAudioDeviceType(), "JACK");
    auto* device = devices.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "system");
    EXPECT_TRUE (device->isOpen());
    EXPECT_EQ (device->getCurrentSampleRate(), serverRate);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), serverPeriod);
    EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);

    CallbackCounter counter;
    devices.addAudioCallback (&counter);
    EXPECT_TRUE (pumpUntil ([&] { return counter.callbacks.load() >= 20; }, 5000));
    devices.removeAudioCallback (&counter);
    EXPECT_EQ (counter.lastBlockSize.load(), serverPeriod);

    ASSERT_NE (holder.processor, nullptr);
    EXPECT_EQ (holder.processor->getSampleRate(), serverRate);
    EXPECT_EQ (holder.processor->getBlockSize(), serverPeriod);

    devices.closeAudioDevice();
    EXPECT_TRUE (server.isRunning()) << "jackd stopped while the Standalone was connected";
}

TEST (StandaloneJack, WithoutAServerTheStandaloneStartsAndOffersAlsa)
{
    // A server name nobody runs: libjack finds no server and the Standalone never starts one.
    setenv ("JACK_DEFAULT_SERVER", uniqueServerName ("no-server").toRawUTF8(), 1);

    const std::pair<const char*, std::unique_ptr<juce::PropertySet>> cases[] = {
        {"first start", std::make_unique<juce::PropertySet>()},
        {"JACK chosen before", settingsChoosingJack()},
    };

    for (const auto& [name, settings] : cases)
    {
        SCOPED_TRACE (name);
        juce::StandalonePluginHolder holder (settings.get(), false);
        auto& devices = holder.deviceManager;
        ASSERT_NE (holder.processor, nullptr);

        const auto types = typeNamesOf (devices);
        EXPECT_EQ (types, juce::StringArray ({"ALSA", "JACK"}));

        auto* jack = findType (devices, "JACK");
        ASSERT_NE (jack, nullptr);
        jack->scanForDevices();
        EXPECT_TRUE (jack->getDeviceNames().isEmpty());

        // It opens ALSA's default device where the machine has a sound card, and none otherwise.
        if (auto* device = devices.getCurrentAudioDevice())
        {
            EXPECT_EQ (device->getTypeName(), "ALSA");
        }
    }
}
