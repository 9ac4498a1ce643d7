/*
 * Exercises the binary frame format end to end. A frame carries a four-byte big-endian id length,
 * the id, then raw bytes up to its end; decoding gives these parts back or an error text with an
 * empty id. The later tests follow the bytes around a frame: they are lifted out of a JSON reply
 * or turned into base64 inside it, and uploaded bytes are put into a call's input. The last test
 * covers the flag by which a message asks for binary transfer.
 */
#include "server/frames.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/router.h"

using json = nlohmann::json;

namespace {

// Holds 256 bytes, each value once, so zero bytes and bytes above 0x7f must survive the round
// trip.
std::string allByteValues() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
    return bytes;
}

} // namespace

TEST(BytesFrames, HeaderIsTheBigEndianIdLengthThenTheId) {
    // The length 8 is given because the text holds zero bytes: 4 for the header, 2 for the id, 2
    // for the data. The literal is split after \x02, as a hex escape would otherwise swallow the
    // "ab" behind it.
    EXPECT_EQ(frames::encode("ab", std::string("\x00\xff", 2)), std::string("\0\0\0\x02"
                                                                            "ab\x00\xff",
                                                                            8));
    // An id of 300 bytes needs two length bytes: 300 = 1 * 256 + 44, written 01 2c. With no data
    // the frame is 4 + 300 = 304 bytes.
    const std::string id(300, 'i');
    const std::string frame = frames::encode(id, "");
    EXPECT_EQ(frame.substr(0, 4), std::string("\0\0\x01\x2c", 4));
    EXPECT_EQ(frame.size(), 304U);
}

TEST(BytesFrames, DecodeGivesBackWhatWasEncoded) {
    // The last id has three characters but five bytes, so a length counted in characters would cut
    // it short.
    const struct {
        std::string id;
        std::string bytes;
    } rows[] = {
        {"1", ""},
        {"5b2c7a10-0d4e-4f7e-9a3c-2f8e1d6b9c04", allByteValues()},
        {std::string(frames::maxIdLength, 'x'), std::string(3 << 20, '\0')},
        {"\xc3\xa9t\xc3\xa9", "{\"id\":\"not a call\"}"},
    };
    for (const auto &row : rows) {
        const frames::Decoded frame = frames::decode(frames::encode(row.id, row.bytes));
        EXPECT_EQ(frame.error, "") << row.id.substr(0, 40);
        EXPECT_EQ(frame.id, row.id);
        EXPECT_EQ(frame.bytes, row.bytes);
    }
}

TEST(BytesFrames, BrokenHeadersAreRefusedWithTheirReason) {
    // The range is checked before the id's bytes are looked for: 0x00ffffff, or 16777215, is
    // refused for its size although nothing follows the header.
    const struct {
        std::string payload;
        std::string reason;
    } rows[] = {
        {std::string("\0\0\0", 3), "shorter than its 4-byte id length"},
        {std::string("\0\0\0\0abc", 7), "id length 0 is not from 1 to 1024"},
        {std::string("\0\0\x04\x01", 4) + std::string(2000, 'a'), "id length 1025 is not from 1 to 1024"},
        {std::string("\0\xff\xff\xff", 4), "id length 16777215"},
        {std::string("\0\0\0\x05"
                     "abc",
                     7),
         "ends inside its id of 5 bytes"},
    };
    for (const auto &row : rows) {
        const frames::Decoded frame = frames::decode(row.payload);
        EXPECT_NE(frame.error.find(row.reason), std::string::npos) << frame.error;
        EXPECT_EQ(frame.id, "");
    }
}

TEST(BytesFrames, OnlyFramesStartingWithAZeroByteAreBytesFrames) {
    EXPECT_TRUE(frames::isBytesFrame(frames::encode("1", "x")));
    // One zero byte is enough to be classed as a bytes frame, though it is too short to decode.
    // JSON text cannot begin with one.
    EXPECT_TRUE(frames::isBytesFrame(std::string(1, '\0')));
    for (const std::string payload :
         {"", "{\"id\":\"1\",\"method\":\"m\",\"accessToken\":\"t\"}", " {}", "\xef\xbb\xbf{}"}) {
        EXPECT_FALSE(frames::isBytesFrame(payload)) << payload;
    }
}

TEST(BytesFrames, TransfersOfTheBinaryMethods) {
    EXPECT_EQ(frames::transferOf("filesystem.readBinaryFile"), frames::Transfer::Download);
    EXPECT_EQ(frames::transferOf("resources.readBinaryFile"), frames::Transfer::Download);
    EXPECT_EQ(frames::transferOf("filesystem.writeBinaryFile"), frames::Transfer::Upload);
    EXPECT_EQ(frames::transferOf("filesystem.appendBinaryFile"), frames::Transfer::Upload);
    EXPECT_EQ(frames::transferOf("os.updateSpawnedProcess"), frames::Transfer::Upload);
    EXPECT_EQ(frames::transferOf("clipboard.readImage"), frames::Transfer::Download);
    EXPECT_EQ(frames::transferOf("clipboard.writeImage"), frames::Transfer::Upload);
    EXPECT_EQ(frames::transferOf("filesystem.readFile"), frames::Transfer::None);
    EXPECT_EQ(frames::transferOf("filesystem.readBinaryFileX"), frames::Transfer::None);
    // An id fits from 1 to maxIdLength bytes, the same range the decoder accepts.
    EXPECT_FALSE(frames::fitsFrame(""));
    EXPECT_TRUE(frames::fitsFrame(std::string(frames::maxIdLength, 'a')));
    EXPECT_FALSE(frames::fitsFrame(std::string(frames::maxIdLength + 1, 'a')));
}

TEST(ReplyBytes, AreTakenOutForAFrameOrTurnedIntoBase64) {
    const json withBytes = {{"success", true}, {"returnValue", json::binary({0, 1, 2})}};
    json forFrame = withBytes;
    EXPECT_EQ(frames::takeReplyBytes(forFrame), std::string("\0\1\2", 3));
    // The whole returnValue member goes, rather than staying behind as null.
    EXPECT_EQ(forFrame, json({{"success", true}}));

    json forText = withBytes;
    frames::encodeReplyBytes(forText);
    EXPECT_EQ(forText, json({{"success", true}, {"returnValue", "AAEC"}}));

    // An image holds its bytes in its own "data".
    const json image = {{"success", true}, {"returnValue", {{"width", 1}, {"data", json::binary({9})}}}};
    json imageForFrame = image;
    EXPECT_EQ(frames::takeReplyBytes(imageForFrame), "\x09");
    EXPECT_EQ(imageForFrame, json({{"success", true}, {"returnValue", {{"width", 1}}}}));
    json imageForText = image;
    frames::encodeReplyBytes(imageForText);
    EXPECT_EQ(imageForText["returnValue"]["data"], "CQ==");

    // Replies without bytes are left as they are.
    for (json other :
         {json({{"success", true}, {"returnValue", "AAEC"}}), json({{"success", true}, {"returnValue", nullptr}}),
          json({{"success", true}, {"returnValue", {{"data", "CQ=="}}}}), json({{"error", {{"code", "X"}}}}), json()}) {
        // Text that is already base64 must not be encoded a second time, and a null reply must not
        // turn into an object.
        const json before = other;
        EXPECT_FALSE(frames::takeReplyBytes(other));
        frames::encodeReplyBytes(other);
        EXPECT_EQ(other, before);
    }
}

TEST(UploadBytes, BecomeTheDataMemberOfObjectInputOnly) {
    const std::string bytes("\0\xff", 2);
    // The uploaded bytes replace a "data" member the input already has.
    json object = {{"path", "/tmp/x"}, {"data", "ignored"}};
    frames::joinUploadBytes(object, bytes);
    EXPECT_EQ(object, json({{"path", "/tmp/x"}, {"data", json::binary({0, 0xff})}}));
    json null;
    frames::joinUploadBytes(null, bytes);
    EXPECT_EQ(null, json({{"data", json::binary({0, 0xff})}}));
    json array = json::array({1});
    frames::joinUploadBytes(array, bytes);
    EXPECT_EQ(array, json::array({1}));
}

TEST(NativeMessage, AsksForBinaryTransferOnlyWithTheBooleanTrue) {
    // The value is pasted in as raw JSON, so "\"true\"" arrives as a string and not as a boolean.
    const auto binaryOf = [](const std::string &value) {
        return router::parseNativeMessage(R"({"id":"1","method":"m","accessToken":"t","binary":)" + value + "}")
            ->binary;
    };
    EXPECT_TRUE(binaryOf("true"));
    for (const std::string value : {"false", "1", "\"true\"", "null", "[true]"}) EXPECT_FALSE(binaryOf(value)) << value;
    EXPECT_FALSE(router::parseNativeMessage(R"({"id":"1","method":"m","accessToken":"t"})")->binary);
}
