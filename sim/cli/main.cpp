// k3916-sim: simulated peers on pseudo-terminals, for end-to-end runs and demos.
#include "sim/cli/options.h"
#include "sim/cli/spihex_check.h"
#include "sim/pty/port_failure.h"
#include "sim/radio/dr9_stand_in_images.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

bool read_file(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad() || !in.is_open()) {
        std::fprintf(stderr, "k3916-sim: cannot read %s\n", path.c_str());
        return false;
    }
    return true;
}

// The radio module behind the headset: its flash and the loaders it knows.
bool set_up_radio(sim::HeadsetPeer& peer, const sim::cli::HeadsetSetup& setup)
{
    sim::RadioConfig config;
    peer.set_radio(config, setup.flash_base, setup.flash_size);
    const std::pair<const std::string*, sim::ImageKind> loaders[] = {
        {&setup.pre_loader, sim::ImageKind::PreLoader}, {&setup.flash_loader, sim::ImageKind::FlashLoader}};
    for (const auto& [path, kind] : loaders) {
        std::string image;
        if (path->empty())
            continue;
        if (!read_file(*path, image))
            return false;
        peer.with_radio([&](sim::RadioChip& chip) { chip.add_image({image.begin(), image.end()}, kind); });
    }
    return true;
}

// A headset served as its setup says; none when its radio module cannot be set up.
std::unique_ptr<sim::HeadsetPeer> make_headset(const sim::cli::HeadsetSetup& setup)
{
    auto peer = std::make_unique<sim::HeadsetPeer>(setup.restart);
    // A path that a re-plug brings back.
    peer->use_stable_path();
    peer->set_device_info(setup.type, setup.mcu, setup.hw, setup.zyv);
    for (const auto& rule : setup.rules)
        peer->add_rule(rule);
    for (const auto& rule : setup.faults)
        peer->add_rule(rule);
    peer->with_mcu([&](sim::McuUpgrade& mcu) {
        mcu.set_new_version(setup.new_mcu);
        mcu.set_image_file(setup.image);
    });
    peer->set_paced(setup.paced);
    if (!set_up_radio(*peer, setup))
        return nullptr;
    peer->start();
    return peer;
}

// Whether every headset's radio flash holds the file's data; says so on standard error.
bool flashes_hold(std::vector<std::unique_ptr<sim::HeadsetPeer>>& headsets, const std::string& spihex)
{
    bool all = true;
    for (auto& peer : headsets) {
        std::string message;
        const bool holds = peer->with_radio(
            [&](sim::RadioChip& chip) { return sim::cli::memory_holds_spihex(chip.memory(), spihex, message); });
        std::fprintf(stderr, "k3916-sim: %s: %s\n", peer->path().c_str(),
                     holds ? "the radio flash holds the file" : message.c_str());
        all = all && holds;
    }
    return all;
}

// A port that cannot be served ends the simulator: the first reason, on standard error.
std::mutex failure_mutex;
std::string failure;

void end_on_port_failure(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure.empty())
            return;
        failure = reason;
    }
    kill(getpid(), SIGTERM);
}

std::string port_failure()
{
    std::lock_guard<std::mutex> lock(failure_mutex);
    return failure;
}

int say_port_failure(const std::string& reason)
{
    std::fprintf(stderr, "k3916-sim: cannot serve a port: %s\n", reason.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    sim::cli::SimConfig config;
    std::string error;
    if (!sim::cli::parse_command_line(argc, argv, config, error)) {
        std::fprintf(stderr, "k3916-sim: %s\n%s", error.c_str(), sim::cli::usage().c_str());
        return 2;
    }
    if (config.help) {
        std::fputs(sim::cli::usage().c_str(), stdout);
        return 0;
    }

    std::string spihex;
    if (!config.expect_spihex.empty() && !read_file(config.expect_spihex, spihex))
        return 2;

    // Blocked before the peers' threads start, so only sigwait below takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    sim::set_port_failure_handler(end_on_port_failure);
    // DR9 targets know the stand-in images by content, whether or not they are written out.
    const sim::Dr9ImageSet images = sim::dr9_stand_in_images();
    std::vector<std::unique_ptr<sim::HeadsetPeer>> headsets;
    std::vector<std::unique_ptr<sim::RadioModule>> dr9_targets;
    std::string ports;
    try {
        for (const sim::cli::HeadsetSetup& setup : config.headsets) {
            auto peer = make_headset(setup);
            if (!peer)
                return 2;
            std::printf("%s\n", peer->path().c_str());
            ports += (ports.empty() ? "" : ":") + peer->path();
            headsets.push_back(std::move(peer));
        }
        if (!config.images.empty() && !sim::write_dr9_images(images, config.images)) {
            std::fprintf(stderr, "k3916-sim: cannot write the target images into %s\n", config.images.c_str());
            return 1;
        }
        for (const sim::Dr9TargetSetup& setup : config.dr9_targets) {
            auto target = sim::make_dr9_target(setup, [&](const std::string& name) { return images.at(name); });
            target->start();
            std::printf("%s\n", target->path().c_str());
            dr9_targets.push_back(std::move(target));
        }
    } catch (const std::exception& e) {
        // The ports made so far go with their folders as main returns.
        return say_port_failure(e.what());
    }
    std::printf("K3916_EXTRA_PORTS=%s\n", ports.c_str());
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&signals, &received) == 0 && received == SIGUSR1) {
        for (auto& peer : headsets)
            peer->unplug_for(sim::cli::kUnpluggedMs);
    }
    if (const std::string failed = port_failure(); !failed.empty())
        return say_port_failure(failed);
    const bool held = config.expect_spihex.empty() || flashes_hold(headsets, spihex);
    for (auto& peer : headsets)
        peer->ask_to_stop();
    for (auto& target : dr9_targets)
        target->ask_to_stop();
    headsets.clear();
    dr9_targets.clear();
    return held ? 0 : 1;
}
