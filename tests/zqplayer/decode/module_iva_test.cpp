/*
 * Feeds hand-built byte blocks to the IVA parser and compares what lands in its state, metadata
 * and copies with values worked out by hand. Small builders join words, markers and records; the
 * fixture passes a block to DataParse for the stream form or to IvaV2Parse for the SEI form, and
 * both write to one state. The ageing tests go on from that state with DataCopy, called once per
 * simulated picture. A malformed block still returns 0 here, so a refusal has to be read from the
 * log or from data that stayed as it was.
 */
#include "decode/module_iva.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "../log_capture.h"
#include "../../peers/sei_writer.h"
#include "iva_host.h"
#include "core/com_public_fun.h"

namespace {

using sei::Bytes;

// Joins the parts with nothing between them, so a byte offset in a test block is the plain sum of
// the part sizes before it.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A stream block: type, offset of the first marker, and the payload with a 3-byte marker
// before each of the given positions of the unmarked payload.
Bytes StreamBlock(uint8_t type, const Bytes& payload, std::vector<size_t> marks = {}) {
  // Payload 1 to 9 with marks {2, 5} becomes the type, offset 2, bytes 1 2, EE with distance 3,
  // bytes 3 4 5, EE with distance 4, and bytes 6 to 9: 18 bytes in all. Without marks the offset
  // is the payload length, just past the last byte.
  Bytes b{type};
  sei::PutU16(&b, uint32_t(marks.empty() ? payload.size() : marks[0]));
  size_t from = 0;
  for (size_t k = 0; k < marks.size(); ++k) {
    b.insert(b.end(), payload.begin() + long(from), payload.begin() + long(marks[k]));
    // A distance counts payload bytes up to the next marker or the end and leaves out the marker's
    // own three bytes. Marks therefore have to ascend and stay within the payload.
    size_t next = k + 1 < marks.size() ? marks[k + 1] : payload.size();
    b.push_back(0xEE);
    sei::PutU16(&b, uint32_t(next - marks[k]));
    from = marks[k];
  }
  b.insert(b.end(), payload.begin() + long(from), payload.end());
  return b;
}

// Writes each value high byte first. Two 16-bit fields share a word as high << 16 | low, so 50 <<
// 16 | 10 goes out as 00 32 00 0A.
Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes b;
  for (uint32_t w : words) sei::PutU32(&b, w);
  return b;
}

// Holds one state and one metadata record for a test and frees both afterwards. The members are
// public because the loaders of the ageing test are lambdas that reach them through an IvaTest
// pointer.
class IvaTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(YWP_HeapCreate(), 0u);
    // With this flag and ulCallbackSet both 0, DataParse returns 0 and stores nothing, so a test
    // would miss its data without seeing an error code.
    state.ulEnable = 1;
  }
  void TearDown() override {
    DataFreeState(&state);
    DataFreeMeta(&meta);
  }
  uint32_t Parse(const Bytes& block) { return DataParse(block.data(), uint32_t(block.size()), &state, &meta); }
  uint32_t ParseV2(uint32_t type, const Bytes& data) {
    return IvaV2Parse(type, data.data(), uint32_t(data.size()), &state);
  }
  Bytes Meta() const { return Bytes(meta.pucBuf, meta.pucBuf + meta.ulLen); }
  LogCapture log;
  IVA_DATA_S state{};
  IVA_META_DATA_S meta{};
};

// ---- the stream form

TEST_F(IvaTest, EscapeMarkersAreRemovedAndABrokenChainDropsTheBlock) {
  const Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    const char* name;
    Bytes block;
    bool accepted;
  };
  Bytes pastEnd = StreamBlock(22, payload, {2, 5});
  // Index 13 is the low byte of the second distance: 3 head bytes, 2 payload bytes, a 3-byte
  // marker, 3 payload bytes, then EE and the high byte. The distance becomes 64 with only 4 bytes
  // left.
  pastEnd[3 + 2 + 3 + 3 + 2] = 0x40;  // the second marker's distance runs past the end
  // For nine payload bytes a first offset of 9 is accepted and 10 refused, and 0 is refused as
  // well. A marker behind the last byte is accepted with distance 0.
  const Case cases[] = {
      {"NoMarker", StreamBlock(22, payload), true},
      {"TwoMarkers", StreamBlock(22, payload, {2, 5}), true},
      {"MarkerAtTheEnd", StreamBlock(22, payload, {9}), true},
      {"LastDistancePastTheEnd", pastEnd, false},
      {"FirstOffsetZero", StreamBlock(22, payload, {0}), false},
      {"OffsetPastTheEnd", [&] { Bytes b = StreamBlock(22, payload); b[2] = 10; return b; }(), false},
      {"NoOffset", Bytes{22, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refused cases expect ulNewData 0 and the accepted ones expect no log line, so neither
    // may see what an earlier case left.
    DataFreeMeta(&meta);
    LogCapture::Clear();
    EXPECT_EQ(Parse(c.block), 0u);
    EXPECT_EQ(meta.ulNewData, c.accepted ? 1u : 0u);
    if (c.accepted) {
      EXPECT_EQ(Meta(), payload);
    }
    EXPECT_EQ(LogCapture::Contains("IVADataLen Failed."), !c.accepted);
  }
  // Type 23 is stored with kind 1. The broken block that follows has type 22, so a partial update
  // would show in the bytes kept from this one.
  Bytes kept = StreamBlock(23, payload);
  ASSERT_EQ(Parse(kept), 0u);
  EXPECT_EQ(meta.ulKind, 1u);
  EXPECT_EQ(Parse(pastEnd), 0u);
  EXPECT_EQ(Meta(), payload) << "a dropped block keeps the data before it";
}

TEST_F(IvaTest, VersionOneBlocksNeedTheirWholeHeadOrRuleBlock) {
  // Nine words make the 36-byte head. Each target behind it takes 16 bytes: the words for x1/y1
  // and x2/y2, the id and one more word.
  Bytes head = Words({2, 11, 12, 13, 14, 15, 16, 17, 18});
  Bytes targets = Words({50u << 16 | 10, 60u << 16 | 20, 7, 1, 55u << 16 | 15, 65u << 16 | 25, 8, 0});
  // Two targets with a count of 9: the count is held to the two.
  Bytes counted = Cat({Words({9}), Bytes(head.begin() + 4, head.end()), targets});
  ASSERT_EQ(Parse(StreamBlock(0, counted)), 0u);
  EXPECT_EQ(state.ulVersion, 1u);
  EXPECT_EQ(state.ulV1ResultPresent, 1u);
  EXPECT_EQ(state.aulV1ResultHead[0], 2u);
  EXPECT_EQ(state.aulV1ResultHead[8], 18u);
  IVA_V1_TARGET_S t[2];
  // Two targets of 16 bytes give 32, although the count word asks for nine. The assertion also
  // keeps the copy below within the stored buffer.
  ASSERT_EQ(state.ulV1ResultLen, sizeof t);
  std::memcpy(t, state.pucV1Result, sizeof t);
  EXPECT_EQ(t[0].usX1, 10);
  EXPECT_EQ(t[0].usY1, 50);
  EXPECT_EQ(t[0].usY2, 60);
  EXPECT_EQ(t[1].ulTargetId, 8u);

  // The head alone updates the head; short heads and rule blocks change nothing.
  state.ulV1ResultAge = 3;
  ASSERT_EQ(Parse(StreamBlock(0, Words({1, 21, 22, 23, 24, 25, 26, 27, 28}))), 0u);
  EXPECT_EQ(state.aulV1ResultHead[1], 21u);
  EXPECT_EQ(state.ulV1ResultAge, 3u);
  // At 35 bytes the head is one short. The block carries 11 in word 1, so finding 21 there proves
  // that none of it was stored.
  ASSERT_EQ(Parse(StreamBlock(0, Bytes(head.begin(), head.end() - 1))), 0u);
  EXPECT_EQ(state.aulV1ResultHead[1], 21u);
  Bytes rules(IVA_V1_RULE_LEN, 0);
  // Byte 7 is the low byte of the second big-endian word. Reading that word back as a host integer
  // yields 1 once the parser has converted it.
  rules[7] = 1;  // word 1
  ASSERT_EQ(Parse(StreamBlock(1, Bytes(rules.begin(), rules.end() - 1))), 0u);
  EXPECT_EQ(state.ulV1RulePresent, 0u);
  ASSERT_EQ(Parse(StreamBlock(1, rules)), 0u);
  EXPECT_EQ(state.ulV1RulePresent, 1u);
  uint32_t word1 = 0;
  std::memcpy(&word1, state.aucV1Rule + 4, 4);
  EXPECT_EQ(word1, 1u);
}

TEST_F(IvaTest, StreamVersionTwoBlocksNeedTheirHeadAndConvertWholeWords) {
  // The head takes 12 bytes, so 11 is the longest block that must be ignored.
  ASSERT_EQ(Parse(StreamBlock(17, Bytes(11, 1))), 0u);
  EXPECT_EQ(state.ulV2RulePresent, 0u);
  // A point is one big-endian word with x in its low half.
  Bytes rule = Words({5, 0, 1, 2, 300u << 16 | 100});
  // The five words cover the first 20 bytes, up to and including the first point. The zero padding
  // brings the record to the full length of a rule.
  rule.resize(IVA_V2_RULE_LEN);
  // The third head word holds the show time in its high half and the number of rules in its low
  // half: 500 << 16 | 1 is one rule with show time 500.
  ASSERT_EQ(Parse(StreamBlock(17, Cat({Words({0, 1, 500u << 16 | 1}), rule}))), 0u);
  EXPECT_EQ(state.ulV2RulePresent, 1u);
  EXPECT_EQ(state.ulVersion, 2u);
  EXPECT_EQ(state.stV2RuleHead.usNum, 1);
  EXPECT_EQ(state.stV2RuleHead.usShowTime, 500);
  IVA_V2_RULE_S r;
  std::memcpy(&r, state.pucV2Rule, sizeof r);
  EXPECT_EQ(r.ulRuleId, 5u);
  EXPECT_EQ(r.astPoint[0].usX, 100);
  EXPECT_EQ(r.astPoint[0].usY, 300);
}

TEST_F(IvaTest, NothingIsParsedWhileNobodyWantsIt) {
  state.ulEnable = 0;
  ASSERT_EQ(Parse(StreamBlock(22, {1, 2})), 0u);
  EXPECT_EQ(meta.ulNewData, 0u);
  // Either flag is enough: ulEnable is still 0 here, and the callback flag alone gets the same
  // block stored.
  meta.ulCallbackSet = 1;
  ASSERT_EQ(Parse(StreamBlock(22, {1, 2})), 0u);
  EXPECT_EQ(meta.ulNewData, 1u);
  EXPECT_EQ(DataParse(nullptr, 4, &state, &meta), IVA_ERR_NULL);
}

// ---- the SEI form

TEST_F(IvaTest, SeiRulesAreTakenOnlyWithTheirExactLength) {
  sei::IvaRule a{1, 0, 2, {{100, 200}, {9000, 9500}}, 3}, b{2, 1, 5, {{1, 2}, {3, 4}, {5, 6}}, 4};
  Bytes two = Cat({sei::IvaHead(1, 2, 400), sei::IvaRuleRecord(a), sei::IvaRuleRecord(b)});
  ASSERT_EQ(two.size(), 12u + 216u);
  ASSERT_EQ(ParseV2(IVA_TYPE_V2_RULE, two), 0u);
  EXPECT_EQ(state.ulV2RulePresent, 1u);
  EXPECT_EQ(Bytes(state.pucV2Rule, state.pucV2Rule + state.ulV2RuleLen), Cat({HostRule(a), HostRule(b)}));
  EXPECT_EQ(state.stV2RuleHead.usShowTime, 400);
  sei::IvaRule other{9, 0, 0, {{7, 7}}, 1};
  // The head announces two rules, which need 216 bytes, but 217 follow it, so the block is 229
  // bytes long. Its show time of 100 differs from the stored 400, which reveals a head taken over
  // before the length check.
  Bytes oneFor217 = Cat({sei::IvaHead(1, 2, 100), sei::IvaRuleRecord(other), sei::IvaRuleRecord(other), Bytes{0}});
  EXPECT_EQ(ParseV2(IVA_TYPE_V2_RULE, oneFor217), 0u);
  EXPECT_TRUE(LogCapture::Contains("ulDataLen Is Invalid, ulDataLen Is [229]."));
  EXPECT_EQ(Bytes(state.pucV2Rule, state.pucV2Rule + state.ulV2RuleLen), Cat({HostRule(a), HostRule(b)}))
      << "a rejected block leaves the rules before it";
  EXPECT_EQ(state.stV2RuleHead.usShowTime, 400);
  // Invalid and empty blocks are ignored.
  EXPECT_EQ(ParseV2(IVA_TYPE_V2_RULE, Cat({sei::IvaHead(0, 1, 100), sei::IvaRuleRecord(other)})), 0u);
  EXPECT_EQ(ParseV2(IVA_TYPE_V2_RULE, sei::IvaHead(1, 0, 100)), 0u);
  EXPECT_EQ(state.stV2RuleHead.usShowTime, 400);
  // A null pointer is reported by its own code even with a plausible length, unlike the malformed
  // blocks above.
  EXPECT_EQ(IvaV2Parse(IVA_TYPE_V2_RULE, nullptr, 20, &state), IVA_ERR_NULL);
}

TEST_F(IvaTest, SeiResultsWalkTheirAttributesWithinTheBlock) {
  // A target takes 32 bytes plus its attributes. The first has five attribute bytes, so the second
  // starts at 37 behind the head and can be found only by walking the lengths.
  sei::IvaTarget person{7, 1, 100, 200, 300, 400, 2, 1, {1, 0, 1, 2, 3}};
  sei::IvaTarget bare{8, 0, 10, 20, 30, 40, 5, 0, {}};
  Bytes good = Cat({sei::IvaHead(1, 2, 200), sei::IvaTargetRecord(person), sei::IvaTargetRecord(bare)});
  ASSERT_EQ(ParseV2(IVA_TYPE_V2_RESULT, good), 0u);
  EXPECT_EQ(state.ulV2ResultPresent, 1u);
  EXPECT_EQ(state.ulV2AttrLen, 5u);
  EXPECT_EQ(Bytes(state.pucV2Result, state.pucV2Result + state.ulV2ResultLen),
            Cat({HostTarget(person), HostTarget(bare)}));

  struct Case {
    const char* name;
    Bytes block;
  };
  Bytes wrap = Cat({sei::IvaHead(1, 2, 200), sei::IvaTargetRecord(bare), sei::IvaTargetRecord(bare)});
  // These four bytes stand behind the two targets, where attributes would be counted.
  sei::PutU32(&wrap, 0);
  // Attribute lengths that a 32-bit walk would take: the second target at 32 with 8 bytes,
  // the sum wrapping to the 4 bytes present.
  wrap[12 + 28] = 0xFF, wrap[12 + 29] = 0xFF, wrap[12 + 30] = 0xFF, wrap[12 + 31] = 0xFC;
  // 0xFFFFFFFC + 8 is 0x100000004, whose low 32 bits are 4, exactly the bytes appended. A sum kept
  // in 32 bits would accept the block.
  wrap[12 + 63] = 8;
  const Case bad[] = {
      {"CountAboveTargets", Cat({sei::IvaHead(1, 3, 200), sei::IvaTargetRecord(person), sei::IvaTargetRecord(bare)})},
      {"AttributesPastTheEnd", Bytes(good.begin(), good.end() - 40)},
      {"BytesBeyondTheTargets", Cat({good, Bytes{0}})},
      {"AttributeSumWraps", wrap},
  };
  // The good block stays loaded throughout, so its count of 2 and its 5 attribute bytes must
  // survive each refusal.
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseV2(IVA_TYPE_V2_RESULT, c.block), 0u);
    EXPECT_EQ(state.ulV2ResultPresent, 1u);
    EXPECT_EQ(state.ulV2AttrLen, 5u);
    EXPECT_EQ(state.stV2ResultHead.usNum, 2);
  }
}

// ---- ageing

struct AgeingCase {
  const char* name;
  // Puts the one part under test into an emptied state, so that the number of copies before null
  // belongs to that part alone.
  std::function<void(IvaTest*)> load;
  uint32_t pictures;  // copies that carry the part
};

TEST_F(IvaTest, PartsAgeOutAfterTheirPicturesAt25Fps) {
  // At 25 pictures a second a show time of 200 lasts 200 * 25 / 1000 = 5 pictures and 1000 lasts
  // 25. The copy count is one higher, 6 and 26.
  const AgeingCase cases[] = {
      {"V2ResultsShowTime200", [](IvaTest* t) {
         t->ParseV2(IVA_TYPE_V2_RESULT, Cat({sei::IvaHead(1, 1, 200), sei::IvaTargetRecord({1, 0, 1, 1, 2, 2, 0, 0, {}})}));
         t->state.ulVersion = 2;
       }, 6},
      {"V2RulesShowTime1000", [](IvaTest* t) {
         t->ParseV2(IVA_TYPE_V2_RULE, Cat({sei::IvaHead(1, 1, 1000), sei::IvaRuleRecord({1, 0, 0, {{1, 1}}, 0})}));
         t->state.ulVersion = 2;
       }, 26},
      {"V1Results", [](IvaTest* t) { t->Parse(StreamBlock(0, Cat({Words({1, 0, 0, 0, 0, 0, 0, 0, 0}), Bytes(16, 1)}))); }, 6},
      {"V1Rules", [](IvaTest* t) { t->Parse(StreamBlock(1, Bytes(IVA_V1_RULE_LEN, 0))); }, 61},
  };
  for (const AgeingCase& c : cases) {
    SCOPED_TRACE(c.name);
    DataFreeState(&state);
    // Set again after the free, so that loading does not depend on what DataFreeState leaves in
    // the flag.
    state.ulEnable = 1;
    c.load(this);
    uint32_t shown = 0;
    // The bound lies above the largest expected count, 61, so a part that stays forever ends the
    // loop with 100 and fails instead of hanging.
    for (int i = 0; i < 100; ++i) {
      IVA_DATA_S* copy = DataCopy(&state, 25, 0);
      if (!copy) break;
      shown++;
      DataFree(&copy);
      EXPECT_EQ(copy, nullptr);
    }
    EXPECT_EQ(shown, c.pictures);
  }
}

TEST_F(IvaTest, PeekCopiesComeOnlyForNewVersionTwoDataAndDoNotAge) {
  // Version 1 with a callback set: no peek copy, so its results still age once per picture.
  Parse(StreamBlock(0, Cat({Words({1, 0, 0, 0, 0, 0, 0, 0, 0}), Bytes(16, 1)})));
  uint32_t shown = 0;
  for (int i = 0; i < 20; ++i) {
    // The peek comes before each drawing copy. If it aged the results, the drawing copies would
    // run out before the sixth.
    IVA_DATA_S* peek = DataCopy(&state, 25, 1);
    EXPECT_EQ(peek, nullptr);
    IVA_DATA_S* copy = DataCopy(&state, 25, 0);
    shown += copy != nullptr;
    DataFree(&copy);
  }
  EXPECT_EQ(shown, 6u);

  DataFreeState(&state);
  state.ulEnable = 1;
  ParseV2(IVA_TYPE_V2_RESULT, Cat({sei::IvaHead(1, 1, 200), sei::IvaTargetRecord({1, 0, 1, 1, 2, 2, 0, 0, {}})}));
  state.ulVersion = 2;
  IVA_DATA_S* peek = DataCopy(&state, 25, 1);
  ASSERT_NE(peek, nullptr);
  EXPECT_EQ(Bytes(peek->pucV2Result, peek->pucV2Result + peek->ulV2ResultLen),
            Bytes(state.pucV2Result, state.pucV2Result + state.ulV2ResultLen));
  // Equal bytes at a different address: the peek copy has its own buffer, so freeing it leaves the
  // state's results in place for the drawing copy.
  EXPECT_NE(peek->pucV2Result, state.pucV2Result);
  DataFree(&peek);
  IVA_DATA_S* draw = DataCopy(&state, 25, 0);  // the state is enabled only for drawing copies
  DataFree(&draw);
  EXPECT_EQ(DataCopy(&state, 25, 1), nullptr) << "not new after the drawing copy";
  // Only one of the six pictures has been used, so null comes from the picture rate of 0 and not
  // from age.
  EXPECT_EQ(DataCopy(&state, 0, 0), nullptr);
}

TEST_F(IvaTest, CopiesOwnTheirBuffers) {
  // Taken before the first parse. The state, the copy and the clone each add blocks, and the count
  // must return to this value once all three are freed.
  size_t before = YWP_HeapLiveBlocks();
  ParseV2(IVA_TYPE_V2_RESULT, Cat({sei::IvaHead(1, 1, 200), sei::IvaTargetRecord({1, 0, 1, 1, 2, 2, 0, 0, {}})}));
  ParseV2(IVA_TYPE_V2_RULE, Cat({sei::IvaHead(1, 1, 200), sei::IvaRuleRecord({1, 0, 0, {{1, 1}}, 0})}));
  state.ulVersion = 2;
  IVA_DATA_S* copy = DataCopy(&state, 25, 0);
  ASSERT_NE(copy, nullptr);
  IVA_DATA_S* clone = DataClone(copy);
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone->pucV2Rule, copy->pucV2Rule);
  EXPECT_EQ(Bytes(clone->pucV2Rule, clone->pucV2Rule + clone->ulV2RuleLen),
            Bytes(copy->pucV2Rule, copy->pucV2Rule + copy->ulV2RuleLen));
  DataFree(&copy);
  DataFree(&clone);
  DataFreeState(&state);
  EXPECT_EQ(YWP_HeapLiveBlocks(), before);
}

// ---- switches

TEST(IvaShowParam, ModeOneGivesEachPortItsOwnSwitches) {
  struct Step {
    uint32_t flags, mode, port, rc;
    uint32_t mode3Rules, port4Rules, mode3Tracks;  // what ports 3 and 4 use afterwards
  };
  // The rows run in order on process-wide switches, so each expectation builds on the calls before
  // it. The third and fourth rows show the bits apart: 0x8 leaves tracks on and rules off, 0x1 the
  // reverse.
  const Step steps[] = {
      {0x0, 1, 3, 0, 0, 1, 0},   // port 3 off, port 4 keeps its defaults
      {0xF, 0, 0, 0, 1, 1, 1},   // a global call puts every port on the global set
      {0x8, 1, 3, 0, 0, 1, 1},   // port 3's own again
      {0x1, 7, 9, 0, 1, 1, 0},   // another mode acts as 0
      {0x0, 1, 512, IVA_ERR_PORT, 1, 1, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "flags " << s.flags << " mode " << s.mode << " port " << s.port);
    EXPECT_EQ(SetIvaShowParam(s.flags, s.mode, s.port), s.rc);
    EXPECT_EQ(GetIvaShowSwitch(3, OSD_RULE), s.mode3Rules);
    EXPECT_EQ(GetIvaShowSwitch(4, OSD_RULE), s.port4Rules);
    EXPECT_EQ(GetIvaShowSwitch(3, OSD_TRACK), s.mode3Tracks);
  }
  // The last call asked for mode 1 with a port out of range, so mode 0 here shows that the refusal
  // came before the mode was changed.
  EXPECT_EQ(GetIvaShowMode(), 0u);
  EXPECT_EQ(InitShowParam(512), nullptr);
  EXPECT_EQ(InitShowParam(5)->aulThermal[OSD_SHOW_TEMP].load(), 1u);
  SetIvaShowParam(0x7, 0, 0);  // the defaults again for other tests
}

}  // namespace
