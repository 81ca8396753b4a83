/*
 * Pins down how JSON text becomes an Envelope and how an Envelope is written back as JSON. Texts
 * that must be accepted go through decoded(), some of them on through compactForm() when the
 * written form is easier to compare; texts that must fail go to json::decodeEnvelope directly. One
 * test holds json::decodeAnswerEnvelope against decodeEnvelope, which serves there as the measure
 * for acceptance, messages and contents. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "json/envelope.h"
#include "json/json.h"

namespace {

using json::Array;
using json::Envelope;
using json::Object;
using json::Value;

// A refused text is recorded as a failure, but the test goes on with an empty Envelope, so later
// checks may report mismatches too. The streamed message is evaluated only when the check fails,
// so error() is not called on a good result.
Envelope decoded(std::string_view text) {
  auto e = json::decodeEnvelope(text);
  EXPECT_TRUE(e.ok()) << text << ": " << e.error().message;
  return e.ok() ? *e : Envelope();
}

// Goes through toJson(), so a member left out there is missing here as well, and one string
// comparison covers the whole envelope.
std::string compactForm(const Envelope& e) {
  auto text = json::encodeCompact(e.toJson());
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

TEST(DecodeEnvelope, AllFields) {
  const Envelope e =
      decoded(R"({"type":"order_placed","data":{"order_id":7,"list":[1,-2,"x",null,true,{"z":0}],"f":0.5},)"
              R"("error":"","request_id":"req-1","timestamp":1700000000000000000,"extra":[1,{"a":2}]})");
  EXPECT_EQ(e.type, "order_placed");
  ASSERT_TRUE(e.data.has_value());
  // Numbers inside data become doubles, recursively.
  EXPECT_EQ(*e.data, (Object{{"order_id", 7.0},
                             {"list", Array{1.0, -2.0, "x", nullptr, true, Value(Object{{"z", 0.0}})}},
                             {"f", 0.5}}));
  EXPECT_EQ(e.error, "");
  EXPECT_EQ(e.requestId, "req-1");
  EXPECT_EQ(e.timestamp, 1700000000000000000);
}

TEST(DecodeEnvelope, KeysMatchWithoutRegardToCase) {
  // Absent members are expected at their defaults, an empty string or 0, so a key that wrongly
  // matched shows up as a changed member.
  struct Case {
    const char* text;
    const char* wantType;
    const char* wantRequestId;
    int64_t wantTimestamp;
  } cases[] = {
      {R"({"TYPE":"a","Request_ID":"r","TimeStamp":3})", "a", "r", 3},
      {R"({"type":"a","Type":"b"})", "b", "", 0},                                    // later match overwrites
      {R"({"Type":"b","type":"a"})", "a", "", 0},                                    // exact or not, order decides
      {"{\"request_id\":\"r\",\"reque\xc5\xbft_id\":\"long s\"}", "", "long s", 0},  // U+017F folds to s
      {"{\"tim\xc4\xb0stamp\":5}", "", "", 0},                                       // U+0130 does not fold to i
      {"{\"\xe2\x84\xaaind\":\"x\",\"type\":\"k\"}", "k", "", 0},                    // Kelvin sign, no such field
      {R"({"typ":"x","types":"y","request id":"z"})", "", "", 0},
      {R"({"\u0074ype":"escaped"})", "escaped", "", 0},
  };
  for (const auto& c : cases) {
    const Envelope e = decoded(c.text);
    EXPECT_EQ(e.type, c.wantType) << c.text;
    EXPECT_EQ(e.requestId, c.wantRequestId) << c.text;
    EXPECT_EQ(e.timestamp, c.wantTimestamp) << c.text;
  }
}

TEST(DecodeEnvelope, NullMembersAndTopLevelNull) {
  // A top-level null is accepted and sets nothing. The type is written even when empty, which is
  // why it alone remains.
  EXPECT_EQ(compactForm(decoded("null")), R"({"type":""})");
  EXPECT_EQ(compactForm(decoded(R"({"type":null,"error":null,"request_id":null,"timestamp":null,"data":null})")),
            R"({"type":""})");
  // A null leaves a text field as it was; a null "data" makes it absent.
  const Envelope e = decoded(R"({"type":"a","type":null,"data":{"x":1},"data":null,"timestamp":4,"timestamp":null})");
  EXPECT_EQ(e.type, "a");
  EXPECT_FALSE(e.data.has_value());
  EXPECT_EQ(e.timestamp, 4);
}

TEST(DecodeEnvelope, TimestampRules) {
  // The literal 9223372036854775808 does not fit int64_t, and the minus sign is applied after the
  // literal is read, so the smallest value is written as a subtraction.
  EXPECT_EQ(decoded(R"({"timestamp":-9223372036854775808})").timestamp, -9223372036854775807 - 1);
  EXPECT_EQ(decoded(R"({"timestamp":9223372036854775807})").timestamp, 9223372036854775807);
  EXPECT_EQ(decoded(R"({"timestamp":-0})").timestamp, 0);
  // The written form counts as well as the value: 1.0 and 1e3 are whole numbers but carry a
  // fraction or an exponent. The next two lie one beyond either end of the int64 range.
  const char* refused[] = {R"({"timestamp":1.0})", R"({"timestamp":1e3})", R"({"timestamp":9223372036854775808})",
                           R"({"timestamp":-9223372036854775809})", R"({"timestamp":"5"})"};
  for (const char* text : refused) EXPECT_FALSE(json::decodeEnvelope(text).ok()) << text;
  auto e = json::decodeEnvelope(R"({"timestamp":1e3})");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message, "json: cannot unmarshal number 1e3 into field timestamp of type int64");
}

TEST(DecodeEnvelope, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  // The literal is split because b is a hex digit and would otherwise be taken into the escape
  // before it.
  const Envelope e = decoded(
      "{\"type\":\"a\xff"
      "b\",\"data\":{\"k\xfe\":\"\xed\xa0\x80\"}}");
  EXPECT_EQ(e.type,
            "a\xef\xbf\xbd"
            "b");
  ASSERT_TRUE(e.data.has_value());
  // ED A0 80 would encode the surrogate U+D800, which UTF-8 does not allow, so the three bytes
  // become three U+FFFD. Keys are repaired in the same way as values.
  EXPECT_EQ(*e.data, (Object{{"k\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}));
}

TEST(DecodeEnvelope, TrailingBytesAreIgnored) {
  // Decoding stops at the brace that closes the first value, so neither the stray braces nor the
  // byte 0xFF behind it are judged.
  EXPECT_EQ(decoded("{\"type\":\"a\"} }}not json\xff").type, "a");
  EXPECT_EQ(decoded(" \n{\"type\":\"a\"}{\"type\":\"b\"}").type, "a");
}

// The two nesting rows are never closed, yet they want the depth message and not the one for a
// text that ends early: the limit is passed about halfway through the 20000 brackets.
TEST(DecodeEnvelope, Failures) {
  struct Case {
    std::string text;
    const char* want;  // empty: any message
  } cases[] = {
      {"", "json: unexpected end of JSON input"},
      {"  ", "json: unexpected end of JSON input"},
      {R"({"type":"a")", "json: unexpected end of JSON input"},
      {"not json", ""},
      {R"([{"type":"a"}])", "json: cannot unmarshal array into envelope of type object"},
      {R"("connected")", "json: cannot unmarshal string into envelope of type object"},
      {"42", "json: cannot unmarshal number into envelope of type object"},
      {"true", "json: cannot unmarshal bool into envelope of type object"},
      {R"({"type":5})", "json: cannot unmarshal number into field type of type string"},
      {R"({"Error":false})", "json: cannot unmarshal bool into field error of type string"},
      {R"({"request_id":["req-1"]})", "json: cannot unmarshal array into field request_id of type string"},
      {R"({"type":{}})", "json: cannot unmarshal object into field type of type string"},
      {R"({"data":[]})", "json: cannot unmarshal array into field data of type object"},
      {R"({"data":"x"})", "json: cannot unmarshal string into field data of type object"},
      {R"({"data":{"a":1e400}})", "json: number overflow parsing '1e400'"},
      {R"({"ignored":1e400})", "json: number overflow parsing '1e400'"},
      {R"({"type":"a",})", ""},
      {"{\"data\":{\"x\":" + std::string(20000, '['), "json: exceeded max nesting depth of 10000"},
      {"{\"other\":" + std::string(20000, '['), "json: exceeded max nesting depth of 10000"},
  };
  for (const auto& c : cases) {
    auto e = json::decodeEnvelope(c.text);
    const std::string shown = c.text.substr(0, 40);
    ASSERT_FALSE(e.ok()) << shown;
    if (*c.want) {
      EXPECT_EQ(e.error().message, c.want) << shown;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It also covers the rows that want no particular message.
    EXPECT_EQ(e.error().message.rfind("json: ", 0), 0u) << e.error().message;
  }
}

TEST(DecodeEnvelope, NestingLimitCountsFromTheTop) {
  // The envelope object is level 1; 10000 levels in all are accepted.
  auto nested = [](const char* key, int levels) {
    // The object under the key is level 2, so 9998 brackets reach level 10000 and 9999 reach
    // 10001.
    return std::string("{\"") + key + "\":{\"x\":" + std::string(levels, '[') + std::string(levels, ']') + "}}";
  };
  // One key is kept and the other ignored, so skipping a value has to count levels just as
  // decoding does.
  for (const char* key : {"data", "other"}) {
    EXPECT_TRUE(json::decodeEnvelope(nested(key, 9998)).ok()) << key;
    EXPECT_FALSE(json::decodeEnvelope(nested(key, 9999)).ok()) << key;
  }
}

// The answer reader decides every text as the whole decoder does; of the
// awaited answer's data it keeps the one member, every other envelope it
// gives whole.
TEST(DecodeAnswerEnvelope, AgreesWithTheWholeDecoder) {
  // The envelope and its data are levels 1 and 2, so the 9998 arrays end exactly at level 10000,
  // inside a member that the answer reader drops.
  const std::string deep =
      "{\"type\":\"place_order\",\"request_id\":\"req-7\",\"data\":{\"order_id\":1,\"x\":" + std::string(9998, '[') +
      std::string(9998, ']') + "}}";
  // awaitedData is compared only if the whole decoder accepts the text, finds data and ends with
  // request id "req-7"; in other rows Object{} is a filler. For the data {"status":"y"} it is a
  // real expectation: data is present, but without the wanted member.
  struct Case {
    std::string text;
    Object awaitedData;  // the data of the awaited answer (request id "req-7")
  } cases[] = {
      {R"({"type":"place_order","data":{"order_id":12,"status":"filled","filled":0.3,"remaining":0},)"
       R"("request_id":"req-7","timestamp":1700000000000000000})",
       Object{{"order_id", 12.0}}},
      {R"({"request_id":"req-7","data":{"status":"x","order_id":"12","more":{"order_id":3}}})",
       Object{{"order_id", "12"}}},
      {R"({"request_id":"req-7","data":{"order_id":1,"order_id":[2,{"a":null}]}})",
       Object{{"order_id", Array{2.0, Value(Object{{"a", nullptr}})}}}},
      {R"({"data":{"order_id":1},"request_id":"req-7","data":{"status":"y"}})", Object{}},
      {R"({"data":{"order_id":1},"request_id":"req-7","data":null})", Object{}},
      {R"({"data":{"order_id":1},"Request_ID":"req-7"})", Object{{"order_id", 1.0}}},
      {R"({"data":{"order_id":18446744073709551617},"request_id":"req-7"})",
       Object{{"order_id", 18446744073709551617.0}}},
      {R"({"type":"orderbook","data":{"symbol":"BTC-USD","bids":[[1,2]],"asks":[]}})", Object{}},
      {R"({"request_id":"req-8","data":{"order_id":5,"status":"s"}})", Object{}},
      {R"({"request_id":"req-7","data":{"order_id":5,"status":"s"},"request_id":"req-8"})", Object{}},
      {deep, Object{{"order_id", 1.0}}},
      // Faults after, inside and around the data are the whole decoder's.
      {R"({"request_id":"req-7","data":{"order_id":1,"x":1e400}})", Object{}},
      {R"({"request_id":"req-7","data":{"order_id":1,"x":[}})", Object{}},
      {R"({"request_id":"req-7","data":{"order_id":1}, "timestamp":"x"})", Object{}},
      {R"({"request_id":"req-7","data":{"order_id":1})", Object{}},
      {R"({"request_id":"req-7","data":[]})", Object{}},
      {"{\"request_id\":\"req-7\",\"data\":{\"x\":" + std::string(20000, '[') + "}}", Object{}},
      // Long numbers about the range of a double, skipped and read.
      {"{\"request_id\":\"req-7\",\"data\":{\"x\":1" + std::string(400, '0') + "}}", Object{}},
      {"{\"request_id\":\"req-7\",\"data\":{\"x\":-1" + std::string(299, '0') + ",\"order_id\":2}}",
       Object{{"order_id", 2.0}}},
      {"{\"request_id\":\"req-7\",\"data\":{\"x\":0." + std::string(298, '0') + "1,\"order_id\":3}}",
       Object{{"order_id", 3.0}}},
      {"{\"request_id\":\"req-7\",\"data\":{\"x\":0." + std::string(400, '0') + "1,\"order_id\":4}}",
       Object{{"order_id", 4.0}}},
  };
  for (const auto& c : cases) {
    const std::string shown = c.text.substr(0, 60);
    const auto whole = json::decodeEnvelope(c.text);
    const auto answer = json::decodeAnswerEnvelope(c.text, "req-7", "order_id");
    ASSERT_EQ(answer.ok(), whole.ok()) << shown;
    if (!whole.ok()) {
      EXPECT_EQ(answer.error().message, whole.error().message) << shown;
      continue;
    }
    EXPECT_EQ(answer->type, whole->type) << shown;
    EXPECT_EQ(answer->requestId, whole->requestId) << shown;
    EXPECT_EQ(answer->timestamp, whole->timestamp) << shown;
    ASSERT_EQ(answer->data.has_value(), whole->data.has_value()) << shown;
    if (!whole->data) continue;
    // The last request id decides. With "req-7" before the data and "req-8" after it, the whole
    // {"order_id":5,"status":"s"} is expected, so members cannot be dropped for good while another
    // id may still follow.
    EXPECT_EQ(*answer->data, whole->requestId == "req-7" ? c.awaitedData : *whole->data) << shown;
  }
}

TEST(EnvelopeToJson, LeavesOutEmptyMembers) {
  Envelope e;
  EXPECT_EQ(compactForm(e), R"({"type":""})");
  e.data = Object{};
  // Data that is present but empty is left out like absent data, so the difference does not
  // survive writing.
  EXPECT_EQ(compactForm(e), R"({"type":""})");
  e.type = "order_placed";
  e.data = Object{{"z", 1.0}, {"a", "<x>"}};
  e.error = "bad";
  e.requestId = "req-2";
  e.timestamp = -5;
  // Data keys are sorted, a before z although z was listed first, and the angle brackets are
  // written as escapes. A negative timestamp is kept, whereas 0 was left out above.
  EXPECT_EQ(compactForm(e), R"({"type":"order_placed","data":{"a":"\u003cx\u003e","z":1},"error":"bad",)"
                            R"("request_id":"req-2","timestamp":-5})");
}

TEST(EnvelopeToJson, EchoShowsDecodedForm) {
  // The echo re-encodes what was decoded: field order, empty members and
  // unknown keys gone, data keys sorted, numbers as doubles.
  const Envelope e =
      decoded(R"({"timestamp":0,"extra":1,"data":{"z":1.50,"a":-0,"n":1E2},"REQUEST_ID":"req-9","type":"t"})");
  auto text = json::encodeIndented(e.toJson());
  ASSERT_TRUE(text.ok());
  // The -0 keeps its sign because data numbers are doubles. The timestamp 0 counts as empty and is
  // gone.
  EXPECT_EQ(*text, R"({
  "type": "t",
  "data": {
    "a": -0,
    "n": 100,
    "z": 1.5
  },
  "request_id": "req-9"
})");
}

}  // namespace
