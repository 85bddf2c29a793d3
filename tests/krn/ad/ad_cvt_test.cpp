// Opcode names and the default converters: layouts that write only their
// fields, binary fields bit for bit, and the EM-ADM sub-opcodes.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "krn/ad/ad.h"
#include "tests/include/uctest.h"

namespace {

TEST(AdNames, Table) {
  EXPECT_EQ(Narrow(AdOpcodeText(21)), "AD_RZL_STRG");
  EXPECT_EQ(Narrow(AdOpcodeText(0)), "AD_GENERAL");
  EXPECT_EQ(Narrow(AdOpcodeText(79)), "AD_KRB_UPDATE_KEYTAB");
  EXPECT_EQ(Narrow(AdOpcodeText(53)), "AD_OPCODE_53");
  EXPECT_EQ(Narrow(AdOpcodeText(24)), "AD_OPCODE_24");
  EXPECT_EQ(Narrow(AdOpcodeText(200)), "AD_OPCODE_200");
  // A numbered name stays its caller's while another thread looks up.
  const ZOR_UC *mine = AdOpcodeText(24);
  std::thread([] { EXPECT_EQ(Narrow(AdOpcodeText(53)), "AD_OPCODE_53"); }).join();
  EXPECT_EQ(Narrow(mine), "AD_OPCODE_24");
}

AD_REC_EXT Ext(unsigned char opcode, char fill) {
  AD_REC_EXT e;
  AdInitRecExt(&e);
  e.opcode = opcode;
  std::memset(e.data, fill, 100);
  return e;
}

// Every converter of the layout table can be named; each is the pair the
// conversion uses for its opcode, and writes its layout's bytes and no more.
TEST(AdCvt, EveryConverterByNameIsItsOpcodesDefault) {
  struct Case {
    unsigned char opcode;
    AD_CVT_TO_EXT to_ext;
    AD_CVT_TO_INT to_int;
    int bytes;
  } cases[] = {
      {0, AdCvtRecGeneralToExt, AdCvtRecGeneralToInt, 34},
      {17, AdCvtRecGeneral2ToExt, AdCvtRecGeneral2ToInt, 43},
      {1, AdCvtRecProfileToExt, AdCvtRecProfileToInt, 100},
      {2, AdCvtRecWpStatToExt, AdCvtRecWpStatToInt, 86},
      {3, AdCvtRecQueueToExt, AdCvtRecQueueToInt, 59},
      {4, AdCvtRecStartStopToExt, AdCvtRecStartStopToInt, 89},
      {5, AdCvtRecWpConfToExt, AdCvtRecWpConfToInt, 18},
      {16, AdCvtRecWpConf2ToExt, AdCvtRecWpConf2ToInt, 21},
      {6, AdCvtRecUsrLstToExt, AdCvtRecUsrLstToInt, 68},
      {7, AdCvtRecWpKillToExt, AdCvtRecWpKillToInt, 27},
      {8, AdCvtRecTimeinfoToExt, AdCvtRecTimeinfoToInt, 42},
      {9, AdCvtRecTmReconnectToExt, AdCvtRecTmReconnectToInt, 32},
      {13, AdCvtRecDbReconnectToExt, AdCvtRecDbReconnectToInt, 37},
      {18, AdCvtRecSetListParamToExt, AdCvtRecSetListParamToInt, 22},
      {22, AdCvtRecCountWpsToExt, AdCvtRecCountWpsToInt, 68},
      {23, AdCvtRecQueue2ToExt, AdCvtRecQueue2ToInt, 80},
      {27, AdCvtRecShutdownStateToExt, AdCvtRecShutdownStateToInt, 4},
      {28, AdCvtRecShutdownInfoToExt, AdCvtRecShutdownInfoToInt, 100},
      {29, AdCvtRecShutdownErrorToExt, AdCvtRecShutdownErrorToInt, 100},
      {31, AdCvtRecTbxDisplaceToExt, AdCvtRecTbxDisplaceToInt, 6},
      {41, AdCvtRecArfcNoreqToExt, AdCvtRecArfcNoreqToInt, 98},
      {43, AdCvtRecDelUserToExt, AdCvtRecDelUserToInt, 71},
      {46, AdCvtRecShrParamToExt, AdCvtRecShrParamToInt, 98},
      {67, AdCvtRecShrParamToExt, AdCvtRecShrParamToInt, 98},
      {48, AdCvtRecResetUsr02ToExt, AdCvtRecResetUsr02ToInt, 15},
      {60, AdCvtRecSelfidentToExt, AdCvtRecSelfidentToInt, 100},
      {61, AdCvtRecDpTraceChangeToExt, AdCvtRecDpTraceChangeToInt, 12},
      {62, AdCvtRecDpDumpNiHdlToExt, AdCvtRecDpDumpNiHdlToInt, 12},
      {63, AdCvtRecDpCallDelayedToExt, AdCvtRecDpCallDelayedToInt, 11},
      {68, AdCvtRecSecSessionUpdateToExt, AdCvtRecSecSessionUpdateToInt, 67},
      {69, AdCvtRecSecSessionTerminateToExt, AdCvtRecSecSessionTerminateToInt, 52},
      {74, AdCvtRecHandleAclToExt, AdCvtRecHandleAclToInt, 8},
      {76, AdCvtRecOAuthBuffResetToExt, AdCvtRecOAuthBuffResetToInt, 39},
      {77, AdCvtTriggerTestToExt, AdCvtTriggerTestToInt, 50},
      {14, AdCvtNoneToExt, AdCvtNoneToInt, 100},
      {79, AdCvtNoneToExt, AdCvtNoneToInt, 100},
  };
  for (const Case &c : cases) {
    AD_REC r;
    AdInitRec(&r);
    r.opcode = c.opcode;
    for (int i = 0; i < 100; ++i) r.data[i] = static_cast<ZOR_UC>('a' + i % 26);
    AD_REC_EXT direct = Ext(0, '#'), table = Ext(0, '#');
    c.to_ext(r.data, direct.data);
    AdCvtRecToExt(&r, &table);
    EXPECT_EQ(std::memcmp(direct.data, table.data, 100), 0) << int(c.opcode);
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(direct.data[i] == '#', i >= c.bytes) << int(c.opcode) << " byte " << i;

    AD_REC_EXT ex = Ext(c.opcode, 'k');
    AD_REC in1, in2;
    AdInitRec(&in1);
    AdInitRec(&in2);
    std::fill(in1.data, in1.data + 100, static_cast<ZOR_UC>('#'));
    std::fill(in2.data, in2.data + 100, static_cast<ZOR_UC>('#'));
    c.to_int(ex.data, in1.data);
    AdCvtRecToInt(&ex, &in2);
    EXPECT_EQ(std::memcmp(in1.data, in2.data, sizeof in1.data), 0) << int(c.opcode);
    for (int i = c.bytes; i < 100; ++i) ASSERT_EQ(in1.data[i], '#') << int(c.opcode) << " " << i;
  }
}

TEST(AdCvt, TimeInfoWritesExactly42Bytes) {
  AD_REC r;
  AdInitRec(&r);
  r.opcode = AD_TIMEINFO;
  for (int i = 0; i < 100; ++i) r.data[i] = static_cast<ZOR_UC>('a' + i % 26);
  AD_REC_EXT out = Ext(0, '#');
  AdCvtRecToExt(&r, &out);
  EXPECT_EQ(out.opcode, AD_TIMEINFO);
  EXPECT_EQ(std::string(out.data, 42), Narrow(r.data, 42));
  EXPECT_EQ(std::string(out.data + 42, 58), std::string(58, '#'));
}

TEST(AdCvt, ArfcBinaryFieldsBitForBit) {
  AD_REC_EXT in = Ext(AD_ARFC_NOREQ, ' ');
  const unsigned char four[4] = {0x00, 0xFF, 0x80, 0x7F};
  const unsigned char eight[8] = {0xDE, 0xAD, 0, 0xBE, 0xEF, 0x01, 0xFE, 0x00};
  std::memcpy(in.data + 58, four, 4);
  std::memcpy(in.data + 82, eight, 8);
  std::memcpy(in.data + 90, eight, 8);
  AD_REC mid;
  AdInitRec(&mid);
  AdCvtRecToInt(&in, &mid);
  AD_REC_EXT back = Ext(0, '#');
  AdCvtRecToExt(&mid, &back);
  EXPECT_EQ(std::memcmp(back.data, in.data, 98), 0);
  EXPECT_EQ(std::memcmp(back.data + 58, four, 4), 0);
  EXPECT_EQ(back.data[98], '#');
}

TEST(AdCvt, EmAdmSubOpcodes) {
  // Sub-opcode 2: 36 binary bytes move from 56 to 60 internally, 4 blanks
  // between; back out they return to 56.
  AD_REC_EXT ex = Ext(AD_EM, 'k');
  std::memcpy(ex.data, "  2", 3);
  for (int i = 0; i < 36; ++i) ex.data[56 + i] = static_cast<char>(0x80 + i);
  ex.data[92] = 'z';
  AD_REC in;
  AdInitRec(&in);
  std::fill(in.data, in.data + 100, static_cast<ZOR_UC>('#'));
  AdCvtRecToInt(&ex, &in);
  EXPECT_EQ(Narrow(in.data, 3), "  2");
  EXPECT_EQ(Narrow(in.data + 56, 4), "    ");
  // Binary fields hold their bytes from the first byte of their position.
  const auto *binary = reinterpret_cast<const unsigned char *>(in.data + 60);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(binary[i], 0x80 + i);
  AD_REC_EXT back = Ext(AD_EM, '#');
  AdCvtRecToExt(&in, &back);
  EXPECT_EQ(std::memcmp(back.data, ex.data, 92), 0);
  EXPECT_EQ(back.data[92], '#');

  // A control character in the key goes out as "0", and the caller's
  // record holds "0" there afterwards too, also when a block is written.
  in.data[9] = '\x01';
  AdCvtRecToExt(&in, &back);
  EXPECT_EQ(back.data[9], '0');
  EXPECT_EQ(back.data[8], 'k');
  EXPECT_EQ(in.data[9], cU('0'));
  EXPECT_EQ(in.data[8], cU('k'));
  in.data[20] = '\x7F';
  AD_BLK_HEAD *block = nullptr;
  int len = 0;
  ASSERT_EQ(AdWriteRec(&in, 1, &block, &len), AD_O_K);
  EXPECT_EQ(in.data[20], cU('0'));

  // Sub-opcode 1: 56 bytes copied, the sub-opcode rewritten.
  AD_REC_EXT one = Ext(AD_ES, 'q');
  std::memcpy(one.data, "001", 3);
  AdInitRec(&in);
  AdCvtRecToInt(&one, &in);
  EXPECT_EQ(Narrow(in.data, 3), "  1");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(in.data + 3), 56), std::string(56, 'q'));
  EXPECT_EQ(Narrow(in.data + 59, 41), std::string(41, ' '));

  // Sub-opcode 4 and blanks leave the destination as it was.
  for (const char *sub : {"  4", "   "}) {
    AD_REC_EXT bad = Ext(AD_EM, 'x');
    std::memcpy(bad.data, sub, 3);
    AdInitRec(&in);
    std::fill(in.data, in.data + 100, static_cast<ZOR_UC>('#'));
    AdCvtRecToInt(&bad, &in);
    EXPECT_EQ(Narrow(in.data, 100), std::string(100, '#')) << sub;
  }
}

// A text field is converted on its own: characters beyond 7 bits travel as
// UTF-8 where the system character is 16 bits wide (as many whole
// characters as the field's bytes hold, then blanks) and as their own byte
// where it is 8 bits wide; the next field is never touched.
TEST(AdCvt, TextFieldsKeepToTheirWidth) {
  AD_REC r;
  AdInitRec(&r);
  r.opcode = AD_TIMEINFO;
  for (int i = 0; i < 11; ++i) r.data[i] = static_cast<ZOR_UC>(0xE9);  // e acute
  for (int i = 11; i < 25; ++i) r.data[i] = cU('n');
  AD_REC_EXT out = Ext(0, '#');
  AdCvtRecToExt(&r, &out);
#if ZOR_UC_WIDTH == 16
  std::string field;
  for (int i = 0; i < 5; ++i) field += "\xC3\xA9";
  field += ' ';
  const std::string back_field = Narrow(r.data, 5) + "      ";
#else
  const std::string field(11, '\xE9');
  const std::string back_field = field;
#endif
  EXPECT_EQ(std::string(out.data, 11), field);
  EXPECT_EQ(std::string(out.data + 11, 14), std::string(14, 'n'));
  AD_REC back;
  AdInitRec(&back);
  AdCvtRecToInt(&out, &back);
  EXPECT_EQ(Narrow(back.data, 11), back_field);
  EXPECT_EQ(Narrow(back.data + 11, 14), std::string(14, 'n'));
}

TEST(AdCvt, OpcodeWithoutConverterPassesUnchanged) {
  AD_REC_EXT in = Ext(24, 'u');
  AD_REC out;
  AdInitRec(&out);
  AdCvtRecToInt(&in, &out);
  // The 100 bytes, as binary fields hold them.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data), 100), std::string(100, 'u'));
}

}  // namespace
