// The headset's upgrade side on its line: McuUpgrade answers, the MCU restarts.
#include "sim/headset/headset_peer.h"

#include <algorithm>

namespace sim {

bool HeadsetPeer::upgrade_answer(const Frame& frame, std::vector<uint8_t>& payload, After& after)
{
    McuUpgrade::Reply reply = mcu_.on_frame(frame.cmd, frame.payload);
    payload = std::move(reply.payload);
    after = reply.restart ? After::Restart : After::Nothing;
    return reply.answer;
}

void HeadsetPeer::restart_mcu()
{
    // A frame begun before the restart is lost with it.
    jex_.reset();
    command_next_ = lose_next_ = false;
    const std::string& version = mcu_.new_version();
    if (mcu_.mode() == McuUpgrade::Mode::Application && mcu_.image_complete() && !version.empty()) {
        const auto mcu_field = device_info_.begin() + INFO_FIELD;
        std::fill_n(mcu_field, INFO_FIELD, 0);
        std::copy_n(version.begin(), std::min(version.size(), INFO_FIELD), mcu_field);
    }
    if (restart_.drop_line)
        replug(restart_.ms);
    else
        go_deaf(restart_.ms);
}

} // namespace sim
