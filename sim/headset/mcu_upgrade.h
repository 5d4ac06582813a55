#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// How the headset's MCU restarts between its application and its boot loader.
struct McuRestart {
    bool drop_line = false;   // false: the line stays, deaf meanwhile; true: it drops and comes
                              // back at the same path, as a USB adaptor re-enumerates
    int ms = 200;             // how long the MCU is away
};

// The MCU's side of the firmware upgrade, apart from the line. The application takes 0xA1 with
// 0x34, answers and restarts into the boot loader. The boot loader takes 0xA1 to 0xA4, keeps the
// image (packets in order, cut to the announced size) and after 0xA4 restarts into the
// application, which then reports the new version when one is set. Every step off the protocol
// is recorded, so a test can require none.
class McuUpgrade {
public:
    enum class Mode { Application, BootLoader };

    static constexpr uint8_t CMD_START = 0xA1;
    static constexpr uint8_t CMD_FILE_SIZE = 0xA2;
    static constexpr uint8_t CMD_FILE_PACK = 0xA3;
    static constexpr uint8_t CMD_FINISH = 0xA4;
    static constexpr uint8_t MCU_ID = 0x34;
    static constexpr size_t PACK_DATA = 1024;

    // What the MCU does with one good frame of the program.
    struct Reply {
        bool answer = false;             // the answer carries the frame's command
        std::vector<uint8_t> payload;
        bool restart = false;            // after answering it restarts into the other mode
    };

    Reply on_frame(uint8_t cmd, const std::vector<uint8_t>& payload);

    Mode mode() const { return mode_; }
    // The image of the latest transfer: packets in order, cut to the announced size.
    const std::vector<uint8_t>& image() const { return image_; }
    uint32_t announced_size() const { return size_; }
    // Whether the latest transfer ended with 0xA4 after the whole announced image.
    bool image_complete() const { return complete_; }
    const std::vector<std::string>& deviations() const { return deviations_; }

    // The version the application reports once an image is complete; empty keeps the old one.
    void set_new_version(const std::string& version) { new_version_ = version; }
    const std::string& new_version() const { return new_version_; }
    // A file that receives the image at each 0xA4 that completes it; empty for none.
    void set_image_file(const std::string& path) { image_file_ = path; }

private:
    Reply application(uint8_t cmd, const std::vector<uint8_t>& payload);
    Reply boot_loader(uint8_t cmd, const std::vector<uint8_t>& payload);
    void file_size(const std::vector<uint8_t>& payload);
    void file_pack(const std::vector<uint8_t>& payload);
    void finish(const std::vector<uint8_t>& payload);
    void deviation(uint8_t cmd, const std::string& what);
    void write_image_file();

    Mode mode_ = Mode::Application;
    bool started_ = false;   // boot loader: 0xA1 came since the restart
    bool sized_ = false;     // boot loader: 0xA2 announced the image
    uint32_t size_ = 0;
    uint8_t next_number_ = 1;
    std::vector<uint8_t> image_;
    bool complete_ = false;
    std::vector<std::string> deviations_;
    std::string new_version_;
    std::string image_file_;
};

} // namespace sim
