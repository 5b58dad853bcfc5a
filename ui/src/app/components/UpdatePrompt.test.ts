import { parse } from 'svelte/compiler';
import { describe, expect, it } from 'vitest';
import source from './UpdatePrompt.svelte?raw';

// A parent component reaches a child's operations only through the functions its script exports.
function exportedFunctions(component: string): string[] {
  const ast = parse(component, { modern: true });
  const names: string[] = [];
  for (const statement of ast.instance?.content.body ?? []) {
    if (statement.type === 'ExportNamedDeclaration' && statement.declaration?.type === 'FunctionDeclaration') {
      names.push(statement.declaration.id.name);
    }
  }
  return names;
}

describe('UpdatePrompt', () => {
  it('offers its check operation to a parent component', () => {
    expect(exportedFunctions(source)).toContain('check');
  });
});
