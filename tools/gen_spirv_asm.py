#!/usr/bin/env python3
"""Generates the instruction wrappers of the SPIR-V assembler (shader_recompiler/spirv_asm).

Reads the machine-readable grammar of the spirv-headers package and writes
  spirv_asm_ops.inc  declarations, included inside the body of SpvAsm::Module
  spirv_asm_ops.cpp  definitions
Instructions that need more than a plain encoding (types and constants, which
are deduplicated; debug, annotation and mode-setting instructions, which go to
their own module sections; labels, functions, phis, variables) are written by
hand in spirv_asm.cpp and skipped here.

Usage: tools/gen_spirv_asm.py [GRAMMAR_DIR] [OUTPUT_DIR]
"""

import json
import os
import re
import sys

GRAMMAR_DIR = "/usr/include/spirv/unified1"
OUTPUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shader_recompiler", "spirv_asm")

EXCLUDED_CLASSES = {
    "@exclude", "Type-Declaration", "Constant-Creation", "Annotation", "Debug", "Mode-Setting",
    "Extension", "Pipe", "Device-Side_Enqueue",
}
# Written by hand: they are placed in other sections or need bookkeeping.
HAND_WRITTEN = {
    "OpNop", "OpVariable", "OpPhi", "OpLabel", "OpFunction", "OpFunctionEnd", "OpBranchConditional",
    "OpSwitch", "OpExtInst", "OpExtInstImport",
}
# Vendor instruction families a Vulkan shader backend has no use for.
EXCLUDED_SUFFIXES = ("INTEL", "NV", "NVX", "ARM", "QCOM", "HUAWEI", "ALTERA", "GOOGLE")
KEPT_RESERVED_SUFFIXES = ("KHR", "EXT", "AMD")

# (grammar file, enumerator in ExtSet, import name, result is void)
EXT_SETS = [
    ("extinst.glsl.std.450.grammar.json", "GlslStd450", "GLSL.std.450", False),
    ("extinst.spv-amd-shader-trinary-minmax.grammar.json", "AmdShaderTrinaryMinmax",
     "SPV_AMD_shader_trinary_minmax", False),
    ("extinst.spv-amd-gcn-shader.grammar.json", "AmdGcnShader", "SPV_AMD_gcn_shader", False),
    ("extinst.spv-amd-shader-explicit-vertex-parameter.grammar.json", "AmdShaderExplicitVertexParameter",
     "SPV_AMD_shader_explicit_vertex_parameter", False),
    ("extinst.nonsemantic.debugprintf.grammar.json", "NonSemanticDebugPrintf", "NonSemantic.DebugPrintf", True),
]

CPP_KEYWORDS = {
    "default", "delete", "operator", "this", "new", "register", "class", "struct", "union", "template",
    "typename", "return", "switch", "case", "continue", "break", "do", "for", "while", "if", "else",
    "int", "float", "double", "char", "bool", "void", "const", "volatile", "signed", "unsigned",
    "short", "long", "auto", "goto", "static", "extern", "inline", "sizeof", "and", "or", "not", "xor",
    "result", "w", "set", "type", "values", "rest",
}

ID_KINDS = {"IdRef", "IdScope", "IdMemorySemantics"}


def load(name):
    with open(os.path.join(GRAMMAR_DIR, name)) as f:
        return json.load(f)


class Kinds:
    def __init__(self, grammar):
        self.category = {}
        self.has_params = {}
        self.params_all_ids = {}
        for kind in grammar["operand_kinds"]:
            name = kind["kind"]
            self.category[name] = kind["category"]
            params = [p["kind"] for e in kind.get("enumerants", []) for p in e.get("parameters", [])]
            self.has_params[name] = bool(params)
            self.params_all_ids[name] = all(p in ID_KINDS for p in params)

    def cpp_enum(self, kind):
        if self.category[kind] == "BitEnum":
            return f"spv::{kind}Mask"
        return f"spv::{kind}"


def param_name(raw, kind, used):
    base = raw.strip("'") if raw else kind
    if raw and "," in raw:
        # "'Argument 0', +\n'Argument 1', +\n..." names a list: "arguments".
        base = re.sub(r"[\s\d]+$", "", raw.split(",")[0].strip("'")) + "s"
    base = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", base) if not raw else base
    base = re.sub(r"[^A-Za-z0-9]+", "_", base).strip("_").lower() or "operand"
    if base[0].isdigit():
        base = "operand_" + base
    if base in CPP_KEYWORDS:
        base += "_"
    name = base
    n = 2
    while name in used:
        name = f"{base}_{n}"
        n += 1
    used.add(name)
    return name


class Param:
    """One C++ parameter of a wrapper and how it becomes words."""

    def __init__(self, shape, cpp_type, name, optional, kind=None):
        self.shape = shape          # id, opt_id, ids, lit, opt_lit, lits, str, opt_str, enum, opt_enum, mask, opt_mask
        self.cpp_type = cpp_type
        self.name = name
        self.optional = optional    # may take a default
        self.kind = kind
        self.params = None          # for masks with parameters: the trailing parameter span
        self.params_type = None


def build_params(inst, kinds):
    used = set()
    params = []
    has_result = False
    has_result_type = False
    for op in inst.get("operands", []):
        kind = op["kind"]
        quant = op.get("quantifier", "")
        if kind == "IdResult":
            has_result = True
            continue
        if kind == "IdResultType":
            has_result_type = True
            used.add("result_type")
            params.append(Param("id", "Id", "result_type", False))
            continue
        name = param_name(op.get("name"), kind, used)
        if kind in ID_KINDS:
            if quant == "":
                params.append(Param("id", "Id", name, False))
            elif quant == "?":
                params.append(Param("opt_id", "std::optional<Id>", name, True))
            else:
                params.append(Param("ids", "Span<Id>", name, True))
        elif kind == "LiteralInteger":
            if quant == "":
                params.append(Param("lit", "std::uint32_t", name, False))
            elif quant == "?":
                params.append(Param("opt_lit", "std::optional<std::uint32_t>", name, True))
            else:
                params.append(Param("lits", "Span<std::uint32_t>", name, True))
        elif kind == "LiteralString":
            if quant == "":
                params.append(Param("str", "std::string_view", name, False))
            elif quant == "?":
                params.append(Param("opt_str", "std::optional<std::string_view>", name, True))
            else:
                return None
        elif kinds.category.get(kind) in ("ValueEnum", "BitEnum"):
            if quant == "*":
                return None
            enum = kinds.cpp_enum(kind)
            is_mask = kinds.category[kind] == "BitEnum"
            if kinds.has_params[kind]:
                if not is_mask:
                    return None
                p = Param("opt_mask" if quant == "?" else "mask",
                          f"std::optional<{enum}>" if quant == "?" else enum, name, quant == "?", kind)
                p.params_type = "Id" if kinds.params_all_ids[kind] else "Operand"
                p.params = Param("mask_params", f"Span<{p.params_type}>", name + "_params", True)
                params.append(p)
                params.append(p.params)
            elif quant == "?":
                params.append(Param("opt_enum", f"std::optional<{enum}>", name, True, kind))
            else:
                params.append(Param("enum", enum, name, False, kind))
        else:
            return None  # pairs and context-dependent literals
    return has_result, has_result_type, params


def defaults_from(params):
    """Index from which every parameter can take a default."""
    i = len(params)
    while i > 0 and params[i - 1].optional:
        i -= 1
    return i


def signature(params, with_defaults):
    first_default = defaults_from(params) if with_defaults else len(params)
    out = []
    for i, p in enumerate(params):
        text = f"{p.cpp_type} {p.name}"
        if i >= first_default:
            text += " = {}" if p.shape in ("ids", "lits", "mask_params") else " = std::nullopt"
        out.append(text)
    return ", ".join(out)


def size_terms(params):
    fixed = 1
    terms = []
    for p in params:
        if p.shape in ("id", "lit", "enum", "mask"):
            fixed += 1
        elif p.shape in ("opt_id", "opt_lit", "opt_enum"):
            terms.append(f"({p.name}.has_value() ? 1u : 0u)")
        elif p.shape in ("ids", "lits", "mask_params"):
            if p.shape == "mask_params":
                continue
            terms.append(f"static_cast<std::uint32_t>({p.name}.size())")
        elif p.shape == "str":
            terms.append(f"StringWordCount({p.name})")
        elif p.shape == "opt_str":
            terms.append(f"({p.name}.has_value() ? StringWordCount(*{p.name}) : 0u)")
    return fixed, terms


def empty_mask(p):
    """The None (0) value of an optional mask parameter's enumeration."""
    return f"{p.cpp_type[len('std::optional<'):-1]}{{}}"


def body(op_enum, has_result, params):
    lines = []
    fixed, terms = size_terms(params)
    fixed += 1 if has_result else 0
    masks = [p for p in params if p.shape in ("mask", "opt_mask")]
    # Optional operands are positional: a later optional mask (the source
    # access of OpCopyMemory) needs the earlier one written, as None (0) when
    # it was not given. So presence is decided from the last mask backwards.
    opt_masks = [m for m in masks if m.shape == "opt_mask"]
    for k in range(len(opt_masks) - 1, -1, -1):
        m = opt_masks[k]
        later = f" || has_{opt_masks[k + 1].name}" if k + 1 < len(opt_masks) else ""
        lines.append(f"    const bool has_{m.name} = ({m.name}.has_value() && "
                     f"(static_cast<std::uint32_t>(*{m.name}) != 0 || !{m.name}_params.empty())){later};")
    for m in masks:
        if m.shape == "opt_mask":
            lines.append(f"    ASSERT_MSG({m.name}.has_value() || {m.name}_params.empty(), "
                         f"\"SpvAsm: {op_enum} operands without a mask\");")
            terms.append(f"(has_{m.name} ? 1u + static_cast<std::uint32_t>({m.name}_params.size()) : 0u)")
        else:
            terms.append(f"static_cast<std::uint32_t>({m.name}_params.size())")
    size = " + ".join([str(fixed)] + terms)
    if has_result:
        lines.append("    const Id result = AllocateId();")
    if not has_result and not params:
        lines.append(f"    BeginInstruction(spv::Op::{op_enum}, {size});")
        return "\n".join(lines)
    lines.append(f"    std::uint32_t* w = BeginInstruction(spv::Op::{op_enum}, {size});")
    result_written = False
    for p in params:
        if has_result and not result_written and p.name != "result_type":
            lines.append("    *w++ = result.value;")
            result_written = True
        if p.shape == "id":
            lines.append(f"    *w++ = {p.name}.value;")
        elif p.shape == "lit":
            lines.append(f"    *w++ = {p.name};")
        elif p.shape == "enum" or p.shape == "mask":
            lines.append(f"    *w++ = static_cast<std::uint32_t>({p.name});")
        elif p.shape == "opt_id":
            lines.append(f"    if ({p.name}) *w++ = {p.name}->value;")
        elif p.shape == "opt_lit":
            lines.append(f"    if ({p.name}) *w++ = *{p.name};")
        elif p.shape == "opt_enum":
            lines.append(f"    if ({p.name}) *w++ = static_cast<std::uint32_t>(*{p.name});")
        elif p.shape == "ids":
            lines.append(f"    for (const Id id : {p.name}) *w++ = id.value;")
        elif p.shape == "lits":
            lines.append(f"    for (const std::uint32_t literal : {p.name}) *w++ = literal;")
        elif p.shape == "str":
            lines.append(f"    w = WriteString(w, {p.name});")
        elif p.shape == "opt_str":
            lines.append(f"    if ({p.name}) w = WriteString(w, *{p.name});")
        elif p.shape == "opt_mask":
            lines.append(f"    if (has_{p.name}) "
                         f"*w++ = static_cast<std::uint32_t>({p.name}.value_or({empty_mask(p)}));")
        elif p.shape == "mask_params":
            owner = p.name[: -len("_params")]
            word = "operand.value" if p.cpp_type == "Span<Id>" else "operand.word"
            loop = f"for (const auto& operand : {p.name}) *w++ = {word};"
            if any(m.name == owner and m.shape == "opt_mask" for m in masks):
                loop = f"if (has_{owner}) {loop}"
            lines.append(f"    {loop}")
    if has_result and not result_written:
        lines.append("    *w++ = result.value;")
    if has_result:
        lines.append("    return result;")
    return "\n".join(lines)


def variadic(name, ret, params):
    """A variadic overload when the last parameter is a span."""
    if not params:
        return None
    last = params[-1]
    if last.shape not in ("ids", "lits", "mask_params"):
        return None
    complex_params = [p for p in params if p.shape in ("ids", "lits", "mask_params", "mask", "opt_mask")]
    if last.shape in ("ids", "lits") and len(complex_params) != 1:
        return None
    if last.shape == "mask_params" and len(complex_params) != 2:
        return None
    elem = {"Span<Id>": "Id", "Span<std::uint32_t>": "std::uint32_t"}.get(last.cpp_type, "Operand")
    head = []
    call = []
    for p in params[:-1]:
        if p.shape == "opt_mask":
            head.append(f"{p.cpp_type[len('std::optional<'):-1]} {p.name}")
        elif p.shape == "opt_id":
            head.append(f"Id {p.name}")
        elif p.shape == "opt_lit":
            head.append(f"std::uint32_t {p.name}")
        elif p.shape == "opt_enum":
            head.append(f"{p.cpp_type[len('std::optional<'):-1]} {p.name}")
        elif p.shape == "opt_str":
            head.append(f"std::string_view {p.name}")
        else:
            head.append(f"{p.cpp_type} {p.name}")
        call.append(p.name)
    head.append("Ts&&... rest")
    call.append(f"Span<{elem}>(values)")
    ret_kw = "return " if ret == "Id" else ""
    constraint = ("(LiteralWord<std::remove_cvref_t<Ts>> && ...)" if elem == "std::uint32_t"
                  else f"(std::convertible_to<Ts, {elem}> && ...)")
    return (f"    template <typename... Ts>\n"
            f"        requires(sizeof...(Ts) > 0 && {constraint})\n"
            f"    {ret} {name}({', '.join(head)}) {{\n"
            f"        const {elem} values[]{{static_cast<{elem}>(rest)...}};\n"
            f"        {ret_kw}{name}({', '.join(call)});\n"
            f"    }}")


def generate_core(grammar, kinds, decls, defs, names):
    skipped = []
    for inst in grammar["instructions"]:
        opname = inst["opname"]
        cls = inst["class"]
        if cls in EXCLUDED_CLASSES or opname in HAND_WRITTEN or opname.startswith("OpType"):
            continue
        if opname.endswith(EXCLUDED_SUFFIXES):
            continue
        if cls == "Reserved" and not opname.endswith(KEPT_RESERVED_SUFFIXES):
            continue
        built = build_params(inst, kinds)
        if built is None:
            skipped.append(opname)
            continue
        has_result, has_result_type, params = built
        ret = "Id" if has_result else "void"
        decls.append(f"    {ret} {opname}({signature(params, True)});")
        v = variadic(opname, ret, params)
        if v:
            decls.append(v)
        defs.append(f"{ret} Module::{opname}({signature(params, False)}) {{\n"
                    f"{body(opname, has_result, params)}\n}}\n")
        names.add(opname)
    return skipped


def generate_ext(file, enumerator, void_result, decls, defs, names):
    grammar = load(file)
    decls.append(f"    // {file}")
    for inst in grammar["instructions"]:
        name = "Op" + inst["opname"]
        if name in names:
            sys.exit(f"gen_spirv_asm: {name} of {file} collides with another wrapper")
        names.add(name)
        used = {"result_type"}
        params = [] if void_result else [Param("id", "Id", "result_type", False)]
        for op in inst.get("operands", []):
            if op["kind"] != "IdRef":
                sys.exit(f"gen_spirv_asm: unexpected operand kind {op['kind']} in {name}")
            pname = param_name(op.get("name"), "operand", used)
            if op.get("quantifier", "") == "*":
                params.append(Param("ids", "Span<Id>", pname, True))
            elif op.get("quantifier", "") == "?":
                params.append(Param("opt_id", "std::optional<Id>", pname, True))
            else:
                params.append(Param("id", "Id", pname, False))
        decls.append(f"    Id {name}({signature(params, True)});")
        v = variadic(name, "Id", params)
        if v:
            decls.append(v)
        # Header, result type, result, set, instruction number, then operands.
        fixed = 5 + sum(1 for p in params if p.shape == "id" and p.name != "result_type")
        terms = [f"static_cast<std::uint32_t>({p.name}.size())" for p in params if p.shape == "ids"]
        terms += [f"({p.name}.has_value() ? 1u : 0u)" for p in params if p.shape == "opt_id"]
        lines = ["    const Id type = " + ("TypeVoid();" if void_result else "result_type;"),
                 f"    const Id set = ExtInstSet(ExtSet::{enumerator});",
                 "    const Id result = AllocateId();",
                 f"    std::uint32_t* w = BeginInstruction(spv::Op::OpExtInst, {' + '.join([str(fixed)] + terms)});",
                 "    *w++ = type.value;",
                 "    *w++ = result.value;",
                 "    *w++ = set.value;",
                 f"    *w++ = {inst['opcode']}u;"]
        for p in params:
            if p.name == "result_type":
                continue
            if p.shape == "id":
                lines.append(f"    *w++ = {p.name}.value;")
            elif p.shape == "opt_id":
                lines.append(f"    if ({p.name}) *w++ = {p.name}->value;")
            else:
                lines.append(f"    for (const Id id : {p.name}) *w++ = id.value;")
        lines.append("    return result;")
        defs.append(f"Id Module::{name}({signature(params, False)}) {{\n" + "\n".join(lines) + "\n}\n")


HEADER_NOTE = "// Generated by tools/gen_spirv_asm.py from the SPIR-V grammar of spirv-headers; do not edit.\n"


def main():
    global GRAMMAR_DIR, OUTPUT_DIR
    if len(sys.argv) > 1:
        GRAMMAR_DIR = sys.argv[1]
    if len(sys.argv) > 2:
        OUTPUT_DIR = sys.argv[2]
    grammar = load("spirv.core.grammar.json")
    kinds = Kinds(grammar)
    decls = []
    defs = []
    names = set()
    skipped = generate_core(grammar, kinds, decls, defs, names)
    for file, enumerator, _, void_result in EXT_SETS:
        generate_ext(file, enumerator, void_result, decls, defs, names)

    version = f"{grammar['major_version']}.{grammar['minor_version']} revision {grammar['revision']}"
    inc = (HEADER_NOTE + f"// SPIR-V {version}. Included inside the body of SpvAsm::Module.\n"
           "// NOLINTBEGIN\n" + "\n".join(decls) + "\n// NOLINTEND\n")
    ext_names = ",\n".join(f'    "{imp}"' for _, _, imp, _ in EXT_SETS)
    cpp = (HEADER_NOTE + f"// SPIR-V {version}.\n"
           '#include "shader_recompiler/spirv_asm/spirv_asm.h"\n\n'
           '#include "common/assert.h"\n\n'
           "namespace SpvAsm {\n\n"
           "const char* const kExtInstSetNames[kExtSetCount] = {\n" + ext_names + ",\n};\n\n"
           + "\n".join(defs) + "\n} // namespace SpvAsm\n")
    with open(os.path.join(OUTPUT_DIR, "spirv_asm_ops.inc"), "w") as f:
        f.write(inc)
    with open(os.path.join(OUTPUT_DIR, "spirv_asm_ops.cpp"), "w") as f:
        f.write(cpp)
    print(f"gen_spirv_asm: {len(names)} wrappers" + (f"; skipped {' '.join(skipped)}" if skipped else ""))


if __name__ == "__main__":
    main()
