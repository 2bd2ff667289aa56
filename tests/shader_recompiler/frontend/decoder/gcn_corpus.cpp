/*
 * Builds two test tables from one list, gcn_corpus.inc, by including it twice under different
 * macro definitions. Each pass turns its own kind of entry into push_back calls and expands the
 * other kind to nothing. Both tables are function-local statics, filled on the first call and
 * returned by reference after that.
 */
#include "tests/shader_recompiler/frontend/decoder/gcn_test_util.h"

namespace Shader::Gcn::Test {

const std::vector<CorpusEntry>& Corpus() {
    static const std::vector<CorpusEntry> corpus = [] {
        std::vector<CorpusEntry> out;
#define GCN_CORPUS(text, length, opcode, complete, ...)                                        \
    out.push_back(CorpusEntry{text, length, opcode, complete, std::vector<u32>{__VA_ARGS__}});
// Discards its arguments unexpanded, so GCN_EXPECT needs no definition in this pass.
#define GCN_OPERANDS(...)
#include "tests/shader_recompiler/frontend/decoder/gcn_corpus.inc"
#undef GCN_CORPUS
#undef GCN_OPERANDS
        return out;
    }();
    return corpus;
}

const std::vector<OperandCase>& OperandCases() {
    static const std::vector<OperandCase> cases = [] {
        std::vector<OperandCase> out;
#define GCN_CORPUS(...)
// Pairs are positional: f0 goes with c0, through f3 with c3.
#define GCN_EXPECT(f0, c0, f1, c1, f2, c2, f3, c3)                                             \
    std::vector<OperandExpectation> {                                                          \
        {f0, c0}, {f1, c1}, {f2, c2}, { f3, c3 }                                               \
    }
#define GCN_OPERANDS(text, expect, ...)                                                        \
    out.push_back(OperandCase{text, std::vector<u32>{__VA_ARGS__}, expect});
#include "tests/shader_recompiler/frontend/decoder/gcn_corpus.inc"
#undef GCN_CORPUS
#undef GCN_EXPECT
#undef GCN_OPERANDS
        return out;
    }();
    return cases;
}

} // namespace Shader::Gcn::Test
