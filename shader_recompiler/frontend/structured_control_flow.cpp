/*
 * Turns a control flow graph with free branches into nested ifs and do-while loops, listed as
 * syntax nodes. GotoPass writes the graph as a flat function of labels, code and conditional
 * gotos, then removes the gotos one at a time, moving each beside its label and wrapping the
 * statements between in an if or loop. Boolean goto variables carry a moved jump's decision.
 * TranslatePass then walks the tree, emits conditions and variable accesses into the IR blocks,
 * adds their edges and appends the nodes. It rejects gotos, so it must run second; both passes use
 * statements from one pool.
 */
#include "shader_recompiler/frontend/structured_control_flow.h"

#include <algorithm>
#include <vector>

#include <boost/intrusive/list.hpp>

#include "common/assert.h"
#include "common/object_pool.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/pointer_map.h"

namespace Shader::Gcn {
namespace {

// The numbers are the ones printed when a walk meets an unexpected kind.
enum class StatementType : u32 {
    Code = 0,
    // Gotos exist until GotoPass has removed the last one. Labels stay in the tree, and Visit
    // steps over them.
    Goto = 1,
    Label = 2,
    If = 3,
    Loop = 4,
    Break = 5,
    Return = 6,
    Unreachable = 7,
    Function = 8,
    // Value, Not, Or and Variable are expressions: they hang from the `cond` or `second` of
    // another statement and are not put in a child list. Assignment is a statement of the list.
    Value = 9,
    Not = 10,
    Or = 11,
    Assignment = 12,
    Variable = 13,
};

// The pool destroys statements in creation order, long before their
// containers, so neither the hooks nor the lists may check their links.
using ListHook = boost::intrusive::list_base_hook<
    boost::intrusive::link_mode<boost::intrusive::normal_link>>;

struct Statement;
using Tree = boost::intrusive::list<Statement, boost::intrusive::base_hook<ListHook>,
                                    boost::intrusive::constant_time_size<false>>;
using Node = Tree::iterator;

// Statements and expressions share this node type, and `type` decides which fields count. The pool
// owns the nodes, so erasing one from a child list merely unlinks it, and pointers to it stay
// usable until the pool is released. Expression nodes may be shared (false_value serves every
// clearing assignment), so a condition is changed by pointing `cond` at a new node, not by editing
// the old one.
struct Statement : ListHook {
    explicit Statement(StatementType type_, Statement* up_ = nullptr) : up{up_}, type{type_} {}

    bool HasChildren() const {
        return type == StatementType::If || type == StatementType::Loop ||
               type == StatementType::Function;
    }

    // Where the search for the block that code after a statement goes to
    // stops. Control does not pass a break, return or unreachable statement
    // into a block after it, so such a block cannot be the merge of anything
    // before it: taking it would give that block an edge to itself.
    bool EndsBlockSearch() const {
        return HasChildren() || type == StatementType::Break || type == StatementType::Return ||
               type == StatementType::Unreachable;
    }

    Tree children;             // if, loop, function
    // Must name the statement whose list holds this one: Level and the sibling search climb it,
    // and the moves reach the list they edit through it. Null for the root alone.
    Statement* up;             // the container; the function for expressions
    Statement* label{};        // goto
    Statement* cond{};         // goto, if, loop, break; the operand of not; or's first
    Statement* second{};       // or's second operand; an assignment's value
    Block* block{};            // code
    IR::U1 value{};            // value
    // The number of a goto variable. A label's id doubles as the variable that records whether a
    // jump to that label is pending.
    u32 id{};                  // label, assignment, variable
    StatementType type;
};

[[noreturn]] void BadStatement(StatementType type) {
    UNREACHABLE_MSG("Statement type {}", static_cast<u32>(type));
}

// Counts the containers above a statement: 0 for the function itself, 1 for its children, 2 for a
// child of an if that stands in the function.
u32 Level(Node stmt) {
    u32 level = 0;
    for (Statement* up = stmt->up; up; up = up->up) {
        ++level;
    }
    return level;
}

// The ancestor of `nephew` (or nephew itself) that is a sibling of `uncle`.
Node SiblingFromNephew(Node uncle, Node nephew) {
    Statement* const parent = uncle->up;
    Statement* it = &*nephew;
    while (it->up != parent) {
        it = it->up;
        // Climbing past the function means that `nephew` is not below the container of `uncle`;
        // callers have to rule that out first.
        ASSERT(it);
    }
    return Tree::s_iterator_to(*it);
}

// Whether `right` follows `left` in their list. Walks both ways at once, so
// it costs the distance between the two rather than the length of the list
// (the function's list holds every label and code statement).
bool AreOrdered(Node left, Node right) {
    // `right` has to be in the same list, or neither walk would meet it and the loop would not
    // end. A node counts as ordered with itself.
    const Tree& tree = left->up->children;
    Node forward = left;
    Node backward = left;
    for (;;) {
        if (forward == right) {
            return true;
        }
        // A walk that reaches its end of the list waits there while the other goes on.
        if (forward != tree.end()) {
            ++forward;
        }
        if (backward == right) {
            return false;
        }
        if (backward != tree.begin()) {
            --backward;
        }
    }
}

// True when the deeper of the two, raised to the level of the other, lands in the same list. With
// a goto at level 1 and a label at level 3, the label is raised two steps to its ancestor at level
// 1 and the parents are compared there. At equal levels nothing is raised, so both must already
// share a container.
bool IsDirectlyRelated(Node goto_stmt, Node label_stmt) {
    const u32 goto_level = Level(goto_stmt);
    const u32 label_level = Level(label_stmt);
    Statement* deeper = goto_level > label_level ? &*goto_stmt : &*label_stmt;
    const Statement* other = goto_level > label_level ? &*label_stmt : &*goto_stmt;
    for (u32 level = std::max(goto_level, label_level); level > std::min(goto_level, label_level);
         --level) {
        deeper = deeper->up;
    }
    return deeper->up == other->up;
}

// The constructor does the whole job; RootStatement then hands over a tree without gotos. The root
// belongs to the pool and is valid until the pool is released.
class GotoPass {
public:
    GotoPass(CFG& cfg, Common::ObjectPool<Statement>& stmt_pool_)
        : stmt_pool{stmt_pool_}, root{*stmt_pool.Create(StatementType::Function)},
          gotos{ThreadGotos()} {
        // The list may still hold pointers from this thread's previous build, whose statements are
        // gone.
        gotos.clear();
        BuildTree(cfg);
        // Last first: the earlier gotos stay where BuildTree put them until
        // their turn.
        for (auto it = gotos.rbegin(); it != gotos.rend(); ++it) {
            RemoveGoto(Tree::s_iterator_to(**it));
        }
    }

    Statement& RootStatement() noexcept {
        return root;
    }

private:
    // Expressions stand in no list, so their `up` is the root and moving a statement need not
    // update it.
    Statement* NewExpression(StatementType type) {
        return stmt_pool.Create(type, &root);
    }

    Statement* NewValue(const IR::U1& value) {
        Statement* const stmt = NewExpression(StatementType::Value);
        stmt->value = value;
        return stmt;
    }

    Statement* NewVariable(u32 id) {
        Statement* const stmt = NewExpression(StatementType::Variable);
        stmt->id = id;
        return stmt;
    }

    Statement* NewNot(Statement* operand) {
        Statement* const stmt = NewExpression(StatementType::Not);
        stmt->cond = operand;
        return stmt;
    }

    Statement* NewOr(Statement* first, Statement* second) {
        Statement* const stmt = NewExpression(StatementType::Or);
        stmt->cond = first;
        stmt->second = second;
        return stmt;
    }

    Statement* NewAssignment(u32 id, Statement* value, Statement* up) {
        Statement* const stmt = stmt_pool.Create(StatementType::Assignment, up);
        stmt->id = id;
        stmt->second = value;
        return stmt;
    }

    Statement* NewGoto(Statement* label, Statement* cond, Statement* up) {
        Statement* const stmt = stmt_pool.Create(StatementType::Goto, up);
        stmt->label = label;
        stmt->cond = cond;
        return stmt;
    }

    Statement* NewContainer(StatementType type, Statement* cond, Statement* up) {
        Statement* const stmt = stmt_pool.Create(type, up);
        stmt->cond = cond;
        return stmt;
    }

    // Moves [first, last) of one list to the end of `container`'s children.
    static void MoveInto(Statement& container, Node first, Node last) {
        // The source list is fetched and the `up` pointers are rewritten before the splice:
        // afterwards `first` leads into the container's list, where a walk would not meet `last`.
        // Deeper descendants keep the containers they have.
        Tree& from = first->up->children;
        for (Node it = first; it != last; ++it) {
            it->up = &container;
        }
        container.children.splice(container.children.end(), from, first, last);
    }

    // Writes the graph as one flat list. Two blocks give: v1 = false, v0 = false, label 0, v0 =
    // false, code 0, the gotos or return of block 0, label 1, v1 = false, code 1 and its ending.
    // `gotos` receives the gotos in the order in which they stand in the list.
    void BuildTree(CFG& cfg) {
        false_value = NewValue(IR::U1{IR::Value{false}});
        // Kept per thread with its room, as the statements' pool is.
        thread_local IR::PointerMap<Statement*> labels;
        labels.Reset(cfg.blocks.size());
        const auto label_of = [&](const Block* block) {
            Statement* const* const label = labels.Find(block);
            ASSERT(label != nullptr);
            return *label;
        };
        u32 next_id = 0;
        // Labels are made in a pass of their own, since a branch may target a later block, whose
        // label must exist by then.
        for (const Block& block : cfg.blocks) {
            Statement* const label = stmt_pool.Create(StatementType::Label, &root);
            label->id = next_id++;
            root.children.push_back(*label);
            labels.Insert(&block, label);
        }
        // With five blocks the labels use variables 0 to 4, and the first extra variable is 5.
        next_variable = next_id;
        Tree& tree = root.children;
        for (Block& block : cfg.blocks) {
            Statement* const label = label_of(&block);
            // The label of the following block, or the list's end for the last one. Statements
            // inserted before it keep their order of insertion, which is therefore the order of
            // execution.
            const Node next = std::next(Tree::s_iterator_to(*label));
            // Goes ahead of the first label, so a variable that is read before a jump has set it
            // holds false. The goto that Lift puts at the head of a loop depends on this on the
            // first pass.
            tree.push_front(*NewAssignment(label->id, false_value, &root));
            // Reaching the label completes the jump. Left true, the variable would make a later
            // test of it jump again.
            tree.insert(next, *NewAssignment(label->id, false_value, &root));
            Statement* const code = stmt_pool.Create(StatementType::Code, &root);
            code->block = &block;
            tree.insert(next, *code);
            const auto add_goto = [&](const Block* target, Statement* cond) {
                Statement* const goto_stmt = NewGoto(label_of(target), cond, &root);
                tree.insert(next, *goto_stmt);
                gotos.push_back(goto_stmt);
            };
            switch (block.end_kind) {
            case EndClass::Branch: {
                Statement* const true_value = NewValue(IR::U1{IR::Value{true}});
                if (block.cond == IR::Condition::True) {
                    add_goto(block.branch_true, true_value);
                } else if (block.cond == IR::Condition::False) {
                    // A condition known to be false leaves one possible target, so a single
                    // unconditional goto does.
                    add_goto(block.branch_false, true_value);
                } else {
                    const IR::Value& cond_ref = block.ir_block->Cond();
                    IR::Inst* const inst = cond_ref.TryInstRecursive();
                    ASSERT(inst != nullptr);
                    // Argument 0 is the condition that the reference wraps. It has to be read
                    // before the reference is invalidated below.
                    Statement* const cond = NewValue(IR::U1{inst->Arg(0)});
                    // The condition now lives in the statements; the
                    // structured walk emits its own reference.
                    inst->Invalidate();
                    add_goto(block.branch_true, cond);
                    // Reached when the goto before it did not jump, so it needs no negated
                    // condition.
                    add_goto(block.branch_false, true_value);
                }
                break;
            }
            case EndClass::Exit:
                tree.insert(next, *stmt_pool.Create(StatementType::Return, &root));
                break;
            }
        }
    }

    // Brings a goto into the list of its label and then replaces it. It moves outward until the
    // two are directly related, and from there either further outward or into the containers
    // around the label. Each move returns the goto that stands in for the old one, which is why
    // `goto_stmt` is reassigned throughout.
    void RemoveGoto(Node goto_stmt) {
        const Node label_stmt = Tree::s_iterator_to(*goto_stmt->label);
        while (!IsDirectlyRelated(goto_stmt, label_stmt)) {
            goto_stmt = MoveOutward(goto_stmt);
        }
        const u32 label_level = Level(label_stmt);
        u32 goto_level = Level(goto_stmt);
        if (goto_level > label_level) {
            while (goto_level > label_level) {
                goto_stmt = MoveOutward(goto_stmt);
                --goto_level;
            }
        } else {
            // Moving inward needs the goto ahead of the container with the label. At equal levels
            // the sibling is the label itself, so a plain backward jump becomes a loop here:
            // [label, code, goto] turns into a loop over [goto, label, code, assignment], and the
            // goto at its head is then dropped for standing next to the label.
            if (!AreOrdered(goto_stmt, SiblingFromNephew(goto_stmt, label_stmt))) {
                goto_stmt = Lift(goto_stmt);
            }
            // A lift sinks the goto and the label together.
            for (u32 i = goto_level; i < label_level; ++i) {
                goto_stmt = MoveInward(goto_stmt);
            }
        }
        ASSERT(goto_stmt->up == label_stmt->up);
        // Directly before its label a goto changes nothing, whatever its condition says.
        if (std::next(goto_stmt) == label_stmt) {
            goto_stmt->up->children.erase(goto_stmt);
        } else if (AreOrdered(goto_stmt, label_stmt)) {
            EliminateAsConditional(goto_stmt, label_stmt);
        } else {
            EliminateAsLoop(goto_stmt, label_stmt);
        }
    }

    // Takes the goto one level up. The function is no valid parent here, since a goto in its list
    // has nowhere further out to go.
    Node MoveOutward(Node goto_stmt) {
        Statement* const parent = goto_stmt->up;
        switch (parent->type) {
        case StatementType::If:
            return MoveOutwardIf(goto_stmt);
        case StatementType::Loop:
            return MoveOutwardLoop(goto_stmt);
        default:
            UNREACHABLE_MSG("Invalid outward movement");
        }
    }

    // Turns the body [a, goto L if c, b] into [a, v = c, if (!v) {b}] and puts `goto L if v`
    // behind the if. That goto is also reached when the if is not entered, and then relies on v
    // having been cleared earlier.
    Node MoveOutwardIf(Node goto_stmt) {
        Statement* const parent = goto_stmt->up;
        Tree& body = parent->children;
        Statement* const label = goto_stmt->label;
        const u32 id = label->id;
        body.insert(goto_stmt, *NewAssignment(id, goto_stmt->cond, parent));
        Statement* const skip = NewContainer(StatementType::If, NewNot(NewVariable(id)), parent);
        MoveInto(*skip, std::next(goto_stmt), body.end());
        body.insert(goto_stmt, *skip);
        body.erase(goto_stmt);
        return InsertGotoAfter(*parent, label, id);
    }

    // Turns the body [a, goto L if c, b] into [a, v = c, break if v, b] and puts `goto L if v`
    // behind the loop. The break already passes over b, so no skipping if is needed.
    Node MoveOutwardLoop(Node goto_stmt) {
        Statement* const parent = goto_stmt->up;
        Tree& body = parent->children;
        Statement* const label = goto_stmt->label;
        const u32 id = label->id;
        body.insert(goto_stmt, *NewAssignment(id, goto_stmt->cond, parent));
        Statement* const break_stmt = NewContainer(StatementType::Break, NewVariable(id), parent);
        body.insert(goto_stmt, *break_stmt);
        body.erase(goto_stmt);
        return InsertGotoAfter(*parent, label, id);
    }

    // The new goto tests the variable and not the original condition, whose IR value may have been
    // computed inside the container and need not be available outside it.
    Node InsertGotoAfter(Statement& stmt, Statement* label, u32 id) {
        Statement* const goto_stmt = NewGoto(label, NewVariable(id), stmt.up);
        Tree& tree = stmt.up->children;
        return tree.insert(std::next(Tree::s_iterator_to(stmt)), *goto_stmt);
    }

    // Wraps the statements from the label's sibling up to the goto in a do-while loop: [s, b, goto
    // L if c] becomes loop {goto L if v, s, b, v = c} while (v). On the first pass v is false and
    // the new goto does nothing; on a repeat it leads to the label in s. The assignment comes last
    // so that the loop's condition and the goto at its head act on the same decision.
    Node Lift(Node goto_stmt) {
        Statement* const parent = goto_stmt->up;
        Tree& tree = parent->children;
        Statement* const label = goto_stmt->label;
        const u32 id = label->id;
        const Node sibling = SiblingFromNephew(goto_stmt, Tree::s_iterator_to(*label));
        SanitizeNoBreaks(sibling, goto_stmt);
        Statement* const loop = NewContainer(StatementType::Loop, NewVariable(id), parent);
        MoveInto(*loop, sibling, goto_stmt);
        Statement* const new_goto = NewGoto(label, NewVariable(id), loop);
        loop->children.push_front(*new_goto);
        loop->children.push_back(*NewAssignment(id, goto_stmt->cond, loop));
        tree.insert(goto_stmt, *loop);
        tree.erase(goto_stmt);
        return Tree::s_iterator_to(*new_goto);
    }

    // A break moved into the new loop would leave it instead of its own.
    static void SanitizeNoBreaks(Node first, Node last) {
        for (Node it = first; it != last; ++it) {
            if (it->type == StatementType::Break) {
                UNREACHABLE_MSG("Capturing statement with break nodes");
            }
        }
    }

    // Sinks the goto one level into the container that holds its label. [goto L if c, b, if (d)
    // {s}] becomes [v = c, t = false, if (!v) {b, t = d}, if (v or t) {goto L if v, s}]. The goto
    // must stand before the container; RemoveGoto sees to that with Lift.
    Node MoveInward(Node goto_stmt) {
        Statement* const parent = goto_stmt->up;
        Tree& tree = parent->children;
        Statement* const label = goto_stmt->label;
        const u32 id = label->id;
        const Node container = SiblingFromNephew(goto_stmt, Tree::s_iterator_to(*label));
        if (container->type != StatementType::If && container->type != StatementType::Loop) {
            UNREACHABLE_MSG("Invalid inward movement");
        }
        tree.insert(goto_stmt, *NewAssignment(id, goto_stmt->cond, parent));
        Statement* if_cond = container->cond;
        if (std::next(goto_stmt) != container) {
            Statement* const skip =
                NewContainer(StatementType::If, NewNot(NewVariable(id)), parent);
            MoveInto(*skip, std::next(goto_stmt), container);
            tree.insert(goto_stmt, *skip);
            if (container->type == StatementType::If) {
                // The if's condition may use values of the code that the skip
                // now jumps over, so it is taken inside the skip, where that
                // code has run, into a variable of its own.
                const u32 temp = next_variable++;
                // Gives the variable a value on the path that passes over the skip. The container
                // is still entered there, because the label's variable is then true.
                tree.insert(Tree::s_iterator_to(*skip),
                            *NewAssignment(temp, false_value, parent));
                skip->children.push_back(*NewAssignment(temp, if_cond, skip));
                if_cond = NewVariable(temp);
            }
        }
        tree.erase(goto_stmt);
        // A pending jump has to get into the if even when the if's own condition is false. A loop
        // runs its body at least once, so its condition can stay as it is.
        if (container->type == StatementType::If) {
            container->cond = NewOr(NewVariable(id), if_cond);
        }
        Statement* const new_goto = NewGoto(label, NewVariable(id), &*container);
        container->children.push_front(*new_goto);
        return Tree::s_iterator_to(*new_goto);
    }

    // Turns the forward jump [goto L if c, b, L] into [if (!c) {b}, L]. RemoveGoto has already
    // dealt with a goto next to its label, so b holds at least one statement.
    void EliminateAsConditional(Node goto_stmt, Node label_stmt) {
        Statement* const parent = goto_stmt->up;
        Statement* const if_stmt =
            NewContainer(StatementType::If, NewNot(goto_stmt->cond), parent);
        MoveInto(*if_stmt, std::next(goto_stmt), label_stmt);
        parent->children.insert(goto_stmt, *if_stmt);
        parent->children.erase(goto_stmt);
    }

    static std::vector<Statement*>& ThreadGotos() {
        thread_local std::vector<Statement*> list;
        return list;
    }

    // Turns the backward jump [L, b, goto L if c] into loop {L, b} while (c). A goto gets here
    // only after moving outward, so c is a read of the label's variable and can be evaluated in
    // the continue block.
    void EliminateAsLoop(Node goto_stmt, Node label_stmt) {
        Statement* const parent = goto_stmt->up;
        Statement* const loop = NewContainer(StatementType::Loop, goto_stmt->cond, parent);
        MoveInto(*loop, label_stmt, goto_stmt);
        parent->children.insert(goto_stmt, *loop);
        parent->children.erase(goto_stmt);
    }

    Common::ObjectPool<Statement>& stmt_pool;
    Statement& root;
    Statement* false_value{};
    // Kept per thread with its room, as the statements' pool is.
    std::vector<Statement*>& gotos;
    // Goto variables after the labels' own, for conditions kept aside.
    u32 next_variable{};
};

// Emits at the emitter's current position, so a Variable reads what holds at that point, and an
// expression emitted in two places gives two separate reads. A Value adds no instruction.
IR::U1 VisitExpr(IR::IREmitter& ir, const Statement& stmt) {
    switch (stmt.type) {
    case StatementType::Value:
        return stmt.value;
    case StatementType::Not:
        return ir.LogicalNot(VisitExpr(ir, *stmt.cond));
    case StatementType::Or: {
        // The second operand's IR comes first.
        const IR::U1 second = VisitExpr(ir, *stmt.second);
        return ir.LogicalOr(VisitExpr(ir, *stmt.cond), second);
    }
    case StatementType::Variable:
        return ir.GetGotoVariable(stmt.id);
    default:
        BadStatement(stmt.type);
    }
}

// The constructor does the work and leaves the result in the caller's list. The tree changes on
// the way, as MergeBlock inserts code statements for the blocks it adds.
class TranslatePass {
public:
    TranslatePass(Pools& pools_, CFG& cfg_, Common::ObjectPool<Statement>& stmt_pool_,
                  Statement& root, IR::AbstractSyntaxList& syntax_list_)
        : pools{pools_}, cfg{cfg_}, stmt_pool{stmt_pool_}, syntax_list{syntax_list_},
          emitted{ThreadEmitted()} {
        syntax_list.clear();
        emitted.Reset(cfg.blocks.size());
        Visit(root, nullptr, nullptr);
    }

private:
    using NodeType = IR::AbstractSyntaxNode::Type;

    // Emits one container's list. `break_block` is the merge of the innermost loop and passes
    // through ifs unchanged. `fallthrough_block` is where control goes after the last statement:
    // the merge of an if, the continue block of a loop, or null for the function. The first node
    // appended is a Block node, which the callers look up at slot + 1.
    void Visit(Statement& parent, IR::Block* break_block, IR::Block* fallthrough_block) {
        Tree& tree = parent.children;
        IR::Block* current_block{};
        IR::IREmitter ir;
        const auto make_current = [&](IR::Block* block, bool at_start) {
            current_block = block;
            // Statements ahead of a block's code statement must run before its instructions, so
            // their IR goes in at the block's beginning.
            ir = at_start ? IR::IREmitter{*block, block->begin()} : IR::IREmitter{*block};
        };
        // Statements met with no block to put their IR in: the trees built
        // here never place one there, so this is a fault of the pass.
        const auto require_current = [&](const Statement& stmt) {
            if (!current_block) {
                BadStatement(stmt.type);
            }
        };

        // Looks past labels and assignments for the code that opens this body; those assignments
        // are then emitted at the start of its block.
        Node first = tree.begin();
        while (first != tree.end() && first->type != StatementType::Code &&
               !first->EndsBlockSearch()) {
            ++first;
        }
        if (first != tree.end() && first->type == StatementType::Code) {
            make_current(first->block->ir_block, true);
        } else {
            // An empty body, or one with a nested container, break or return before its first
            // code, still needs a block to enter by.
            make_current(NewBlock(), false);
            PushBlock(current_block);
        }
        if (tree.empty()) {
            EndWith(current_block, fallthrough_block);
            return;
        }
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            Statement& stmt = *it;
            switch (stmt.type) {
            case StatementType::Code: {
                IR::Block* const block = stmt.block->ir_block;
                // Insertion fails for a block that is already in the table, so a block placed
                // twice stops the pass here.
                ASSERT(emitted.Insert(block, true).second);
                // Code that falls into the next code statement (a goto to the
                // very next label leaves nothing between them) keeps its edge.
                if (current_block && current_block != block) {
                    current_block->AddBranch(block);
                }
                PushBlock(block);
                make_current(block, false);
                break;
            }
            case StatementType::Label:
                break;
            case StatementType::Assignment:
                require_current(stmt);
                ir.SetGotoVariable(stmt.id, VisitExpr(ir, *stmt.second));
                break;
            case StatementType::If: {
                require_current(stmt);
                // Settled before the visit, because the body's last block branches to it. A dummy
                // inserted here is the next statement that this loop meets.
                IR::Block* const merge = MergeBlock(parent, stmt);
                const IR::U1 cond = ir.ConditionRef(VisitExpr(ir, *stmt.cond));
                IR::Block* const origin = current_block;
                // Reserves the If node's place ahead of its body. It is filled in afterwards by
                // index, since the nested visit appends to the list.
                const size_t slot = syntax_list.size();
                syntax_list.emplace_back();
                Visit(stmt, break_block, merge);
                IR::Block* const body = syntax_list.at(slot + 1).data.block;
                // The target for a true condition is added first, as in the continue block and at
                // breaks.
                origin->AddBranch(body);
                origin->AddBranch(merge);
                IR::AbstractSyntaxNode& node = syntax_list[slot];
                node.type = NodeType::If;
                node.data.if_node.cond = cond;
                node.data.if_node.body = body;
                node.data.if_node.merge = merge;
                auto& end_if = syntax_list.emplace_back();
                end_if.type = NodeType::EndIf;
                end_if.data.end_if.merge = merge;
                make_current(merge, true);
                break;
            }
            case StatementType::Loop: {
                // A block for the entry edge and the back edge; the condition is evaluated after
                // the body. The nodes come out as Block (header), Loop, the body's nodes, Block
                // (continue), Repeat.
                IR::Block* const header = NewBlock();
                if (current_block) {
                    current_block->AddBranch(header);
                }
                PushBlock(header);
                IR::Block* const continue_block = NewBlock();
                IR::Block* const merge = MergeBlock(parent, stmt);
                const size_t slot = syntax_list.size();
                syntax_list.emplace_back();
                Visit(stmt, merge, continue_block);
                // Emitted in the continue block, so the condition reads the goto variable as the
                // body left it.
                IR::IREmitter continue_ir{*continue_block};
                const IR::U1 cond = continue_ir.ConditionRef(VisitExpr(continue_ir, *stmt.cond));
                IR::Block* const body = syntax_list.at(slot + 1).data.block;
                header->AddBranch(body);
                continue_block->AddBranch(header);
                continue_block->AddBranch(merge);
                IR::AbstractSyntaxNode& node = syntax_list[slot];
                node.type = NodeType::Loop;
                node.data.loop.body = body;
                node.data.loop.continue_block = continue_block;
                node.data.loop.merge = merge;
                PushBlock(continue_block);
                auto& repeat = syntax_list.emplace_back();
                repeat.type = NodeType::Repeat;
                repeat.data.repeat.cond = cond;
                repeat.data.repeat.loop_header = header;
                repeat.data.repeat.merge = merge;
                make_current(merge, true);
                break;
            }
            case StatementType::Break: {
                require_current(stmt);
                // The rest of this list goes on in `skip`, which is reached when the condition is
                // false.
                IR::Block* const skip = MergeBlock(parent, stmt);
                const IR::U1 cond = ir.ConditionRef(VisitExpr(ir, *stmt.cond));
                current_block->AddBranch(break_block);
                current_block->AddBranch(skip);
                auto& node = syntax_list.emplace_back();
                node.type = NodeType::Break;
                node.data.break_node.cond = cond;
                node.data.break_node.merge = break_block;
                node.data.break_node.skip = skip;
                make_current(skip, false);
                break;
            }
            case StatementType::Return: {
                require_current(stmt);
                IR::Block* const return_block = NewBlock();
                IR::IREmitter{*return_block}.Epilogue();
                current_block->AddBranch(return_block);
                PushBlock(return_block);
                syntax_list.emplace_back().type = NodeType::Return;
                // Nothing continues from here: a code statement that follows gets no edge from
                // this block, and the end of the list adds no fallthrough.
                current_block = nullptr;
                break;
            }
            case StatementType::Unreachable:
                syntax_list.emplace_back().type = NodeType::Unreachable;
                current_block = nullptr;
                break;
            default:
                BadStatement(stmt.type);
            }
        }
        if (current_block) {
            EndWith(current_block, fallthrough_block);
        }
    }

    // Control leaves `block` for `next`, or nowhere when there is none.
    void EndWith(IR::Block* block, IR::Block* next) {
        // Null is passed for the function's own list alone, so running off its end without a
        // return gives an Unreachable node.
        if (next) {
            block->AddBranch(next);
        } else {
            syntax_list.emplace_back().type = NodeType::Unreachable;
        }
    }

    // Finds the block where control goes on behind `stmt`. For [if, label, v0 = false, code] it is
    // the code's block, with the assignment at its start. When a statement that ends the search
    // comes first, or the list runs out, an empty dummy block is placed directly behind `stmt`.
    IR::Block* MergeBlock(Statement& parent, Statement& stmt) {
        for (auto it = std::next(Tree::s_iterator_to(stmt)); it != parent.children.end(); ++it) {
            if (it->type == StatementType::Code) {
                return it->block->ir_block;
            }
            if (it->EndsBlockSearch()) {
                break;
            }
        }
        Block* const dummy = cfg.BlockPool().Create();
        dummy->is_dummy = true;
        IR::Block* const block = NewBlock();
        dummy->ir_block = block;
        block->SetCfgBlock(dummy);
        Statement* const code = stmt_pool.Create(StatementType::Code, &parent);
        code->block = dummy;
        // As a code statement the dummy gets its Block node and edges from Visit just like a guest
        // block.
        parent.children.insert(std::next(Tree::s_iterator_to(stmt)), *code);
        return block;
    }

    IR::Block* NewBlock() {
        return pools.block_pool.Create(pools.inst_pool);
    }

    void PushBlock(IR::Block* block) {
        auto& node = syntax_list.emplace_back();
        node.type = NodeType::Block;
        node.data.block = block;
    }

    Pools& pools;
    CFG& cfg;
    Common::ObjectPool<Statement>& stmt_pool;
    IR::AbstractSyntaxList& syntax_list;
    // Guest blocks already given their Block node; each may have one.
    IR::PointerMap<bool>& emitted;

    static IR::PointerMap<bool>& ThreadEmitted() {
        thread_local IR::PointerMap<bool> table;
        return table;
    }
};

} // namespace

IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, Info& /*info*/) {
    // Kept per thread as the IR pools are kept by their owner: a large shader
    // has tens of thousands of statements, and fresh memory for them on every
    // build costs more than building them.
    thread_local Common::ObjectPool<Statement> stmt_pool{64};
    // Done here as well as at the end, so the pool starts empty even if an earlier build on this
    // thread did not run to its end.
    stmt_pool.ReleaseContents();
    GotoPass goto_pass{cfg, stmt_pool};
    // Built in this thread's list, which keeps its room, and copied out at
    // its final size: grown in place, a large shader's list took a fresh
    // block from the system at each doubling.
    thread_local IR::AbstractSyntaxList nodes;
    TranslatePass{pools, cfg, stmt_pool, goto_pass.RootStatement(), nodes};
    // The nodes refer to IR blocks and values, not to statements, so the tree can go before the
    // list is copied.
    stmt_pool.ReleaseContents();
    return IR::AbstractSyntaxList(nodes.begin(), nodes.end());
}

} // namespace Shader::Gcn
