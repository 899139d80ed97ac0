/*
 * Installs a fresh recorder with one queued answer and shows four boxes. The first box takes the
 * queued answer and the rest fall back to their buttons' defaults. The test then checks what was
 * recorded, and that a null service brings back a different default.
 */
#include "platform/message_box.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(message_box, recorded_boxes_answer_queued_answers_then_the_safe_default) {
    auto boxes = std::make_shared<recorded_message_boxes>();
    set_message_box_service(boxes);
    boxes->queue_answer(box_answer::ok);

    EXPECT_EQ(message_box("确定取消更新吗？", "警告", box_buttons::ok_cancel, box_icon::question), box_answer::ok);
    // The only queued answer is spent, so this ok_cancel box gets the default Cancel although OK
    // was answered before.
    EXPECT_EQ(message_box("您没有开启Wendra小闹钟,是否启动？", "提醒", box_buttons::ok_cancel), box_answer::cancel);
    EXPECT_EQ(message_box("delete?", "", box_buttons::yes_no), box_answer::no);
    EXPECT_EQ(message_box("请解压后再运行!", "提示", box_buttons::ok, box_icon::warning, 42), box_answer::ok);

    std::vector<message_box_request> shown = boxes->shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].text, "确定取消更新吗？");
    EXPECT_EQ(shown[0].caption, "警告");
    EXPECT_EQ(shown[0].icon, box_icon::question);
    EXPECT_EQ(shown[3].owner, 42u);
    EXPECT_EQ(shown[3].buttons, box_buttons::ok);

    // Resets the process-wide slot so later tests do not talk to this recorder.
    set_message_box_service(nullptr);
    EXPECT_NE(message_box_service_in_use(), boxes) << "null puts the default service back";
}

}  // namespace
}  // namespace platform
